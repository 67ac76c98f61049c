#!/usr/bin/env bash
# Reading a gzip graph and the same graph as BGZF (bgzip's output), on 1, 2 and 4 threads,
# beside the floors of one thread inflating it (zcat, igzip -dc). Rounds alternate the floors and
# every build's readings; the table gives medians over ROUNDS (default 5) rounds, with the user
# and system CPU seconds and minor page faults of each reading (GNU time).
#
#   bench/bgzf_graph.sh [DATA_DIR]                      # the build in BUILD (build-bench)
#   BUILDS="before=DIR_A after=DIR_B" bench/bgzf_graph.sh [DATA_DIR]
#
# Pin it to run as on a small node, e.g. `taskset -c 4,5 bench/bgzf_graph.sh`. Needs
# graph_gen_tool and gfa_read_tool (cmake -DLOOMWISE_BENCH=ON), bgzip, igzip and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
data=${1:-/tmp/loomwise-bgzf-graph}
build=${BUILD:-build-bench}
rounds=${ROUNDS:-5}
read -r -a builds <<< "${BUILDS:-=$build}"
mkdir -p "$data"
work=$(mktemp -d "$data/spools.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 20 haplotypes as W walks over 2,000,000 segments of 1 to 10 bases: about 300 MB of text.
dir=$(generated "$data/graph" --segments "${SEGMENTS:-2000000}" --min-length 1 --max-length 10 \
        --haplotypes 20 --walks --no-fasta --seed 7)
[ -f "$dir/pg.gfa.gz" ] || gzip -6 -c "$dir/pg.gfa" > "$dir/pg.gfa.gz"
[ -f "$dir/pg.bgzf.gz" ] || bgzip -c "$dir/pg.gfa" > "$dir/pg.bgzf.gz"

results=$work/results.tsv
: > "$results"
# reading LABEL BUILD FILE THREADS: one reading's wall, user, system seconds and minor faults
reading() {
  local t
  t=$( { GRAPH_THREADS=$4 /usr/bin/time -f "%U %S %R" "$2/bench/gfa_read_tool" graph "$3" \
           "$work" > "$work/out.txt"; } 2>&1 | tail -n 1)
  printf "%s\t%s\t%s\t%s\t%s\n" "$1" "$(basename "$3")" "$4" \
    "$(awk -F'\t' '{split($2,a," "); print a[1]}' "$work/out.txt")" "$t" >> "$results"
}
for _ in $(seq "$rounds"); do
  for f in pg.gfa.gz pg.bgzf.gz; do
    printf "floor\t%s\tzcat\t%s\n" "$f" "$(timed zcat "$dir/$f")" >> "$results"
    printf "floor\t%s\tigzip\t%s\n" "$f" "$(timed igzip -dc "$dir/$f")" >> "$results"
  done
  for b in "${builds[@]}"; do
    for f in pg.gfa.gz pg.bgzf.gz; do
      for threads in 1 2 4; do reading "${b%%=*}" "${b#*=}" "$dir/$f" "$threads"; done
    done
  done
done

echo "Graph: $(stat -c %s "$dir/pg.gfa") bytes of text; gzip $(stat -c %s "$dir/pg.gfa.gz")," \
  "BGZF $(stat -c %s "$dir/pg.bgzf.gz") bytes. Load before: $(uptime | sed 's/.*load/load/')"
echo
echo "| build | file | threads or floor | wall s | user s | sys s | minor faults |"
echo "|---|---|---|---|---|---|---|"
cut -f1-3 "$results" | sort -u | while IFS=$'\t' read -r label file what; do
  rows=$(awk -F'\t' -v l="$label" -v f="$file" -v w="$what" '$1==l && $2==f && $3==w' "$results")
  col() { echo "$rows" | cut -f"$1" | awk -v k="$2" '{split($0,a," "); print a[k]}' | median; }
  if [ "$label" = floor ]; then
    printf "| | %s | %s | %.3f | | | |\n" "$file" "$what" "$(col 4 1)"
  else
    printf "| %s | %s | %s | %.3f | %.2f | %.2f | %.0f |\n" "${label:-this}" "$file" "$what" \
      "$(col 4 1)" "$(col 5 1)" "$(col 5 2)" "$(col 5 3)"
  fi
done
echo
echo "Load after: $(uptime | sed 's/.*load/load/')"
