#!/usr/bin/env bash
# Source indexing throughput beside zcat (and cat) of the same files.
#
#   bench/fasta_index.sh [BUILD_DIR] [DATA_DIR]
#
# Generates DATA_DIR/fasta4.fa.gz (4 synthetic haplotypes of about 65 Mbases each, 60-column
# lines) and its plain form once, then takes the best of RUNS (default 5) runs of every step.
set -euo pipefail

build=${1:-build-rel}
data=${2:-/tmp/loomwise-bench}
gen=$build/bench/graph_gen_tool
tool=$build/bench/fasta_index_tool
mkdir -p "$data"

if [ ! -f "$data/fasta4.fa.gz" ]; then
  "$gen" --out "$data" --name fasta4 --haplotypes 4 > /dev/null
  gzip -6 -c "$data/fasta4.fa" > "$data/fasta4.fa.gz"
  rm -f "$data/fasta4.gfa"
fi
if [ ! -f "$data/fasta4.fa" ]; then
  zcat "$data/fasta4.fa.gz" > "$data/fasta4.fa"
fi

. "$(dirname "$0")/timing.sh"
tool_best() {
  local best=1e9 line
  for _ in $(seq "${RUNS:-5}"); do
    line=$("$tool" "$1" "$2")
    best=$(echo "$line" | awk -v b="$best" -F'\t' '{split($2,a," "); print (a[1]<b)?a[1]:b}')
    rss=$(echo "$line" | sed 's/.*rss_kib=\([0-9]*\).*/\1/')
  done
  echo "$best $rss"
}

bytes=$(stat -L -c %s "$data/fasta4.fa")
echo "FASTA text: $bytes bytes; gzip file: $(stat -L -c %s "$data/fasta4.fa.gz") bytes"
echo
echo "| input | floor s | lines s | stream_fasta s | index_sources s | index MB/s | index / floor | peak RSS KiB |"
echo "|---|---|---|---|---|---|---|---|"
for kind in gzip plain; do
  if [ "$kind" = gzip ]; then
    file=$data/fasta4.fa.gz
    floor=$(best_wall_time "zcat '$file'")
    name="gzip (floor zcat)"
  else
    file=$data/fasta4.fa
    floor=$(best_wall_time "cat '$file'")
    name="plain (floor cat)"
  fi
  read -r lines _ <<< "$(tool_best lines "$file")"
  read -r stream _ <<< "$(tool_best stream "$file")"
  read -r index rss <<< "$(tool_best index "$file")"
  echo "$name|$floor|$lines|$stream|$index|$bytes|$rss" | awk -F'|' '{
    printf "| %s | %.3f | %.3f | %.3f | %.3f | %.0f | %.2fx | %d |\n",
      $1, $2, $3, $4, $5, $6/$5/1e6, $5/$2, $7 }'
done
