#!/usr/bin/env bash
# GFA reading throughput beside cat/zcat of the same file, with the time split into line
# reading (decompression and line splitting), spool appends and parsing, and the peak RSS.
#
#   bench/gfa_read.sh [BUILD_DIR] [DATA_DIR] [generator options...]
#
# Generates DATA_DIR/readers.gfa (1,000,000 segments, 20 paths by default) and its gzip form
# once, then takes the best of RUNS (default 5) runs of every step. Prints a Markdown table.
#
# The split is measured with the spools on tmpfs (SPOOL_DIR, default /dev/shm when present), so
# that the disk's writeback, which varies a lot on a shared machine, does not blur it; the last
# table repeats the whole reading with the spools in DATA_DIR, beside a plain copy of the text.
set -euo pipefail

build=${1:-build-rel}
data=${2:-/tmp/loomwise-bench}
shift $(( $# < 2 ? $# : 2 ))
gen=$build/bench/graph_gen_tool
tool=$build/bench/gfa_read_tool
mkdir -p "$data"
work=$(mktemp -d "$data/gfa-read.XXXXXX")
if [ -z "${SPOOL_DIR:-}" ]; then
  if [ -d /dev/shm ]; then SPOOL_DIR=/dev/shm; else SPOOL_DIR=$work; fi
fi
shm=$(mktemp -d "$SPOOL_DIR/gfa-read.XXXXXX")
trap 'rm -rf "$work" "$shm"' EXIT

if [ ! -f "$data/readers.gfa" ]; then
  "$gen" --out "$data" --name readers "$@" > /dev/null
fi
if [ ! -f "$data/readers.gfa.gz" ]; then
  gzip -6 -c "$data/readers.gfa" > "$data/readers.gfa.gz"
fi

. "$(dirname "$0")/timing.sh"
# Best time of RUNS runs of the tool in one mode (its own timing, without the size pre-pass),
# with the spools in directory $3.
tool_best() {
  local best=1e9 line
  for _ in $(seq "${RUNS:-5}"); do
    line=$("$tool" "$1" "$2" "$3")
    best=$(echo "$line" | awk -v b="$best" -F'\t' '{split($2,a," "); print (a[1]<b)?a[1]:b}')
  done
  echo "$best"
}

bytes=$("$tool" lines "$data/readers.gfa" "$work" | awk -F'\t' '{split($3,a," "); print a[1]}')
mb=$(echo "$bytes" | awk '{print $1/1e6}')

echo "GFA text: $bytes bytes; gzip file: $(stat -L -c %s "$data/readers.gfa.gz") bytes"
echo
echo "Spools on $SPOOL_DIR:"
echo
echo "| input | floor (cat/zcat) s | lines s | lines+spool s | read_graph s | read_graph MB/s | read_graph / floor | split: lines / spool / parse |"
echo "|---|---|---|---|---|---|---|---|"
for kind in plain gzip; do
  if [ "$kind" = plain ]; then
    file=$data/readers.gfa
    floor=$(best_wall_time "cat '$file'")
  else
    file=$data/readers.gfa.gz
    floor=$(best_wall_time "zcat '$file'")
  fi
  lines=$(tool_best lines "$file" "$shm")
  spool=$(tool_best spool "$file" "$shm")
  graph=$(tool_best graph "$file" "$shm")
  echo "$kind $floor $lines $spool $graph $mb" | awk '{
    printf "| %s | %.3f | %.3f | %.3f | %.3f | %.0f | %.2fx | %.0f%% / %.0f%% / %.0f%% |\n",
      $1, $2, $3, $4, $5, $6/$5, $5/$2, 100*$3/$5, 100*($4-$3)/$5, 100*($5-$4)/$5 }'
done
echo
direct=$(tool_best direct "$data/readers.gfa" "$shm")
spool=$(tool_best spool "$data/readers.gfa" "$shm")
echo "Lines+spool with one flushed Spool::append per record: ${direct} s, against ${spool} s batched."
echo
copy=$(best_wall_time "cat '$data/readers.gfa' > '$work/copy'; rm -f '$work/copy'")
graph=$(tool_best graph "$data/readers.gfa" "$work")
echo "Spools on disk ($data): copying the text to a file (cat > file) ${copy} s; read_graph ${graph} s" \
  "($(echo "$graph $copy" | awk '{printf "%.2fx", $1/$2}') of the copy)."
echo
echo "Peak RSS (plain file, spools on disk):"
for mode in lines graph; do
  /usr/bin/time -f "  $mode: %M KiB maximum resident (time -v)" "$tool" "$mode" "$data/readers.gfa" "$work" | cut -f1,5- | sed 's/^/  /'
done
