#!/usr/bin/env bash
# Reading a gzip FASTA of about 200 MB of text beside `zcat` and `igzip -dc` of the same file,
# all in the same rounds: every round runs each step once, in turn, and the table gives the
# median over the rounds (not the best), so a step never profits from a quiet moment alone.
#
#   bench/line_reader.sh [BUILD_DIR] [DATA_DIR]      ROUNDS=5 by default
#
# With ZLIB_BUILD set to a build made with -DLOOMWISE_FORCE_ZLIB=ON, its line reading joins the
# rounds too (steps zlib-lines, zlib-lines-thread).
#
# Steps: zcat, igzip -dc (both to /dev/null), then fasta_index_tool in each of its modes: lines
# on the caller's thread, lines with the reader's thread, stream_fasta both ways, and
# index_sources. Wall and CPU (user + system) seconds; peak RSS of the tool's process.
set -euo pipefail

build=${1:-build-rel}
data=${2:-/tmp/loomwise-bench}
gen=$build/bench/graph_gen_tool
tool=$build/bench/fasta_index_tool
mkdir -p "$data"
file=$data/fasta3.fa.gz
if [ ! -f "$file" ]; then
  "$gen" --out "$data" --name fasta3 --haplotypes 3 --no-links > /dev/null
  gzip -6 -c "$data/fasta3.fa" > "$file"
  rm -f "$data/fasta3.fa" "$data/fasta3.gfa"
fi
command -v igzip > /dev/null || { echo "igzip not found (Debian package isal)" >&2; exit 1; }

text_bytes=$(zcat "$file" | wc -c)
echo "gzip FASTA: $(stat -L -c %s "$file") bytes, $text_bytes bytes of text; inflate: $("$tool" lines "$file" | sed 's/.*inflate=//')"
echo

steps=(zcat igzip lines lines-thread stream-caller stream index)
if [ -n "${ZLIB_BUILD:-}" ]; then steps+=(zlib-lines zlib-lines-thread); fi
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for round in $(seq "${ROUNDS:-5}"); do
  for step in "${steps[@]}"; do
    case $step in
      zcat) cmd=(zcat "$file") ;;
      igzip) cmd=(igzip -dc "$file") ;;
      zlib-*) cmd=("$ZLIB_BUILD/bench/fasta_index_tool" "${step#zlib-}" "$file") ;;
      *) cmd=("$tool" "$step" "$file") ;;
    esac
    # GNU time: wall, user, system seconds and peak RSS (KiB) of the whole process.
    /usr/bin/time -f "%e %U %S %M" -o "$results.one" "${cmd[@]}" > /dev/null
    echo "$round $step $(cat "$results.one")" >> "$results"
  done
done

echo "| step | wall s (median) | CPU s (median) | MB/s of text | wall / zcat | wall / igzip | peak RSS MB |"
echo "|---|---:|---:|---:|---:|---:|---:|"
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
zcat_wall=$(awk '$2=="zcat" {print $3}' "$results" | median)
igzip_wall=$(awk '$2=="igzip" {print $3}' "$results" | median)
for step in "${steps[@]}"; do
  wall=$(awk -v s="$step" '$2==s {print $3}' "$results" | median)
  cpu=$(awk -v s="$step" '$2==s {print $4+$5}' "$results" | median)
  rss=$(awk -v s="$step" '$2==s {print $6}' "$results" | median)
  awk -v s="$step" -v w="$wall" -v c="$cpu" -v r="$rss" -v b="$text_bytes" -v z="$zcat_wall" \
      -v i="$igzip_wall" 'BEGIN {
    printf "| %s | %.2f | %.2f | %.0f | %.2f | %.2f | %.1f |\n", s, w, c, b / w / 1e6, w / z, w / i,
      r / 1024 }'
done
