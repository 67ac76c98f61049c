#!/usr/bin/env bash
# Peak memory of an audit of one large record: a synthetic haplotype of about 520 Mbp (one gzip
# FASTA record) and its graph of 800,000 segments of 700-1,300 bases, audited by `audit_tool`
# under a small and a large memory budget. Prints the record's length, the budget, the peak RSS
# and its ratio to the length, and the budget's tracked peak.
#
#   BUILD=build bench/large_record.sh [DATA_DIR]
set -euo pipefail
data=${1:-/tmp/loomwise-large}
build=${BUILD:-build-bench}
mkdir -p "$data"
if [ ! -f "$data/complete" ]; then
  "$build/bench/graph_gen_tool" --out "$data" --name big --segments 800000 --min-length 700 \
    --max-length 1300 --haplotypes 1 --gzip --seed 3 --walks > /dev/null
  touch "$data/complete"
fi
length=$(zcat "$data/big.fa.gz" | grep -v '^>' | tr -d '\n' | wc -c)
echo "| level | budget MiB | record Mbp | peak RSS MiB | RSS / record | tracked peak MiB |"
echo "|---|---:|---:|---:|---:|---:|"
for level in basic comprehensive; do
  for budget in 64 1024; do
    line=$(/usr/bin/time -f "%M" "$build/bench/audit_tool" --gfa "$data/big.gfa.gz" \
             --fasta "$data/big.fa.gz" --memory $((budget << 20)) --threads 2 --level "$level" \
             2> "$data/time.txt")
    rss_kb=$(tail -n 1 "$data/time.txt")
    tracked=$(echo "$line" | cut -f9)
    printf "| %s | %d | %.0f | %.0f | %.2f | %.0f |\n" "$level" "$budget" \
      "$(echo "$length / 1000000" | bc -l)" "$(echo "$rss_kb / 1024" | bc -l)" \
      "$(echo "$rss_kb * 1024 / $length" | bc -l)" "$(echo "$tracked / 1048576" | bc -l)"
  done
done
