#!/usr/bin/env bash
# End-to-end audit benchmark: a seeded synthetic pangenome (20 haplotypes of about 10 Mbp as
# gzip FASTA sources, a graph of W records over ~153,000 segments of 1-200 bases, 4 injected
# divergences) audited at both statistics levels with 1 and 2 worker threads. Each stage is
# timed (index, graph read, audit) beside the floor measured in the same run: zcat of all
# sources twice, since the audit reads them twice. Prints a Markdown table; best of RUNS (3).
#
#   bench/audit_e2e.sh [BUILD_DIR] [DATA_DIR]
set -euo pipefail
build=${1:-build-bench}
data=${2:-/tmp/loomwise-e2e}
runs=${RUNS:-3}
mkdir -p "$data"
if [ ! -f "$data/pg.gfa.gz" ]; then
  "$build/bench/graph_gen_tool" --out "$data" --name pg --segments 153000 --haplotypes 20 \
    --split-fasta --gzip --walks --divergences 4 --seed 7 > /dev/null
fi
sources=()
for h in $(seq 1 20); do sources+=(--pansn-fasta "$data/pg.sample$h.fa.gz" "sample$h" 1); done
temp=$(mktemp -d "$data/spool.XXXXXX")
trap 'rm -rf "$temp"' EXIT

floor() {
  local start end
  start=$(date +%s.%N)
  for _ in 1 2; do for h in $(seq 1 20); do zcat "$data/pg.sample$h.fa.gz"; done; done > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

echo "| level | threads | index s | graph s | audit s | total s | floor s | total/floor | peak RSS MB |"
echo "|---|---|---|---|---|---|---|---|---|"
for level in basic comprehensive; do
  for threads in 1 2; do
    best=""; best_floor=""
    for _ in $(seq "$runs"); do
      f=$(floor)
      line=$("$build/bench/audit_tool" --gfa "$data/pg.gfa.gz" "${sources[@]}" --level "$level" \
               --threads "$threads" --temp "$temp")
      total=$(echo "$line" | cut -f4)
      if [ -z "$best" ] || (( $(echo "$total / $f < $(echo "$best" | cut -f4) / $best_floor" | bc -l) )); then
        best=$line; best_floor=$f
      fi
    done
    IFS=$'\t' read -r idx gr au tot ide div mp ms peak rss <<< "$best"
    ratio=$(echo "$tot / $best_floor" | bc -l)
    printf "| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s |\n" "$level" "$threads" \
      "$idx" "$gr" "$au" "$tot" "$best_floor" "$ratio" "$rss"
    [ "$div" = 4 ] || { echo "expected 4 divergent haplotypes, got $div" >&2; exit 1; }
  done
done
