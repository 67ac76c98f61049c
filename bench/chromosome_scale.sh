#!/usr/bin/env bash
# A chromosome-scale audit: 40 haplotypes of about 50 Mbp (2 Gbp) at 10-base segments, W walks,
# gzip graph and sources, beside a small run of 10 haplotypes of the same shape (500 Mbp). The
# data is generated (once, seeded; gzip level 1 to keep generation short) and never stored in
# the repository. Each audit runs through the R API (bench/audit_e2e.R, basic level, THREADS
# threads, call to return), beside the floor of the same round: `zcat` of its sources once.
# Rounds alternate floors and audits; the table gives medians over ROUNDS (3) rounds. Peak RSS
# is the whole R process's; the temporary store's peak is the largest total size of the
# audit's (unlinked) store files seen by sampling /proc every half second.
#
#   bench/chromosome_scale.sh [DATA_DIR]       # DATA_DIR defaults to /tmp/loomwise-chromosome
#   THREADS=2 ROUNDS=3 SEGMENTS=7500000 bench/chromosome_scale.sh
#
# Needs the package installed (R_LIBS as usual), graph_gen_tool built in BUILD (build-bench),
# GNU time, and about 12 GB free in DATA_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
data=${1:-/tmp/loomwise-chromosome}
build=${BUILD:-build-bench}
rounds=${ROUNDS:-3}
threads=${THREADS:-2}
segments=${SEGMENTS:-7500000}
mkdir -p "$data"

# generate NAME HAPLOTYPES
generate() {
  generated "$data/$1" --segments "$segments" --min-length 1 --max-length 19 --haplotypes "$2" \
    --split-fasta --gzip --level 1 --walks --divergences 3 --seed 11
}

# The largest total size of the unlinked files under DIR held open by any process, sampled until
# the file STOP exists; written to OUT.
sample_store() {
  local dir=$1 stop=$2 out=$3 peak=0 size
  while [ ! -e "$stop" ]; do
    size=$(find /proc/[0-9]*/fd -lname "$dir/* (deleted)" 2>/dev/null |
             xargs -r stat -L -c %s 2>/dev/null | awk '{t += $1} END {print t + 0}')
    [ "$size" -gt "$peak" ] && peak=$size
    sleep 0.5
  done
  echo "$peak" > "$out"
}

# audit DIR HAPLOTYPES: total, stage seconds and outcomes (audit_e2e.R), peak RSS MB, store bytes
audit() {
  local dir=$1 n=$2 out rss
  rm -f "$dir/stop"
  sample_store "$dir" "$dir/stop" "$dir/store.txt" &
  local sampler=$!
  out=$( { /usr/bin/time -f "%M" Rscript "$here/audit_e2e.R" "$dir/pg.gfa.gz" basic "$threads" \
             "$dir" "$n" 2> "$dir/time.txt"; } )
  touch "$dir/stop"
  wait "$sampler"
  rss=$(tail -n 1 "$dir/time.txt")
  printf "%s\t%.0f\t%s\n" "$out" "$(echo "$rss / 1024" | bc -l)" "$(cat "$dir/store.txt")"
}

small=$(generate h10 10)
large=$(generate h40 40)
steps() { zcat "$1/pg.gfa.gz" | awk -F '\t' '$1 == "W" { n += gsub(/[<>]/, "", $7) } END { print n }'; }
small_steps=$(steps "$small")
large_steps=$(steps "$large")

declare -A lines floors
for _ in $(seq "$rounds"); do
  for run in "small:$small:10" "large:$large:40"; do
    IFS=: read -r name dir n <<< "$run"
    floors[$name]+="$(timed floor_zcat "$dir" "$n")"$'\n'
    lines[$name]+="$(audit "$dir" "$n")"$'\n'
  done
done

echo "| run | steps | sources Gbp | graph s | audit s | total s | zcat s | total/zcat | peak RSS MB | store peak MB | store bytes/step | divergent |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for run in "small:$small:10:$small_steps" "large:$large:40:$large_steps"; do
  IFS=: read -r name dir n nsteps <<< "$run"
  col() { printf "%s" "${lines[$name]}" | sed '/^$/d' | cut -f"$1" | median; }
  z=$(printf "%s" "${floors[$name]}" | sed '/^$/d' | median)
  total=$(col 1)
  bases=$(for h in $(seq 1 "$n"); do zcat "$dir/pg.sample$h.fa.gz" | grep -v '^>' | tr -d '\n' | wc -c; done |
            awk '{t += $1} END {print t}')
  store=$(col 10)
  printf "| %s haplotypes | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %.0f | %.1f | %s |\n" \
    "$n" "$nsteps" "$(echo "$bases / 1000000000" | bc -l)" "$(col 3)" "$(col 4)" "$total" "$z" \
    "$(echo "$total / $z" | bc -l)" "$(col 9)" "$(echo "$store / 1048576" | bc -l)" \
    "$(echo "$store / $nsteps" | bc -l)" "$(col 6)"
done
