#!/usr/bin/env bash
# What listing every difference costs: the audit with differences beside the same audit without
# them, on two synthetic shapes (P paths, plain files, mean segment length 10):
#   many: 20 haplotypes of about 10 Mbp, 3 of them with 1,000 planted differences each
#         (substitutions and indels of 1 to 50 bases, one 10 kb stretch only the source has, one
#         5 kb stretch only the graph has, one 2 kb stretch inverted);
#   one:  a single haplotype of about 250 Mbp with 500 such differences.
# Each audit runs through the engine alone (audit_tool), pinned to CORES with taskset and
# THREADS workers, beside the floor of the same round: `cat` of the inputs. Rounds alternate
# floor, audit without and audit with differences; the table gives medians over ROUNDS (5)
# rounds. "audit s" is the audit stage (spelling, comparing, hashing, and the differences); the
# graph reading is the same in both runs. Peak RSS is the tool's.
#
#   bench/differences.sh [DATA_DIR]              # DATA_DIR defaults to /tmp/loomwise-differences
#   CORES=12,13 THREADS=2 ROUNDS=5 SHAPES="many one" bench/differences.sh
#
# Needs graph_gen_tool and audit_tool built in BUILD (build-bench), and about 4 GB in DATA_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
data=${1:-/tmp/loomwise-differences}
build=${BUILD:-build-bench}
rounds=${ROUNDS:-5}
cores=${CORES:-0,1}
threads=${THREADS:-2}
shapes=${SHAPES:-many one}
mkdir -p "$data"

# generate NAME SEGMENTS HAPLOTYPES DIFFERENCES
generate() {
  generated "$data/$1" --segments "$2" --min-length 1 --max-length 19 --haplotypes "$3" \
    --divergences "$(( $3 < 3 ? $3 : 3 ))" --differences "$4" --seed 7
}

# audit DIR [--differences]: audit_tool's line
audit() {
  taskset -c "$cores" "$build/bench/audit_tool" --gfa "$1/pg.gfa" --fasta "$1/pg.fa" \
    --threads "$threads" --temp "$data" "${@:2}"
}

floor() { taskset -c "$cores" cat "$1/pg.gfa" "$1/pg.fa"; }

echo "| shape | floor s | without: audit s | total s | peak RSS MB | with: audit s | total s | peak RSS MB | rows | audit with / without | total with / without |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for shape in $shapes; do
  case $shape in
    many) dir=$(generate many 1540000 20 1000) ;;
    one) dir=$(generate one 38500000 1 500) ;;
    *) echo "unknown shape $shape" >&2; exit 1 ;;
  esac
  floors=() without=() with=()
  for _ in $(seq "$rounds"); do
    floors+=("$(timed floor "$dir")")
    without+=("$(audit "$dir")")
    with+=("$(audit "$dir" --differences)")
  done
  col() { local n=$1; shift; printf "%s\n" "$@" | cut -f"$n" | median; }
  f=$(printf "%s\n" "${floors[@]}" | median)
  wa=$(col 3 "${without[@]}"); wt=$(col 4 "${without[@]}"); wr=$(col 10 "${without[@]}")
  da=$(col 3 "${with[@]}"); dt=$(col 4 "${with[@]}"); dr=$(col 10 "${with[@]}")
  rows=$(col 11 "${with[@]}")
  printf "| %s | %.2f | %.3f | %.3f | %.1f | %.3f | %.3f | %.1f | %s | %.2f | %.2f |\n" \
    "$shape" "$f" "$wa" "$wt" "$wr" "$da" "$dt" "$dr" "$rows" \
    "$(echo "$da / $wa" | bc -l)" "$(echo "$dt / $wt" | bc -l)"
done
