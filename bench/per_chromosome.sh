#!/usr/bin/env bash
# Per-chromosome graphs against whole-genome assemblies. A genome of 4 chromosomes (20-base
# segments, W walks, 3 divergent haplotypes on chr1) for 20 haplotypes, each haplotype one BGZF
# file with .fai and .gzi; one graph per chromosome and one graph of all four. Every audit runs
# through the R API with THREADS (2) threads at the basic level, timed from the call to its
# return. Rounds alternate the floor (`igzip -dc` of all whole-genome files once) and the
# audits; the table gives medians over ROUNDS (3) rounds and peak RSS (GNU time, whole process).
#
#   bench/per_chromosome.sh [DATA_DIR]     # DATA_DIR defaults to /tmp/loomwise-perchrom
#   SEGMENTS=180000 bench/per_chromosome.sh  # segments per chromosome (180000: about 2.5 Mbp)
#   THREADS=8 bench/per_chromosome.sh        # the audits' threads (2)
#
# Needs the package installed (R_LIBS as usual), graph_gen_tool and fasta_index_tool built in
# BUILD (build-release), bgzip and samtools (Debian tabix, samtools), igzip (isal), GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
data=${1:-/tmp/loomwise-perchrom}
build=${BUILD:-build-release}
rounds=${ROUNDS:-3}
segments=${SEGMENTS:-180000}
threads=${THREADS:-2}
haplotypes=20
chromosomes="1 2 3 4"

# ---- data: generated once; a marker written last, so a half-made set is made again -----------
if [ ! -f "$data/complete" ]; then
  rm -rf "$data"
  mkdir -p "$data/wg" "$data/wg-plain"
  for c in $chromosomes; do
    d="$data/chr$c"
    mkdir -p "$d"
    divergences=0
    [ "$c" = 1 ] && divergences=3
    "$build/bench/graph_gen_tool" --out "$d" --name pg --segments "$segments" --min-length 1 \
      --max-length 41 --haplotypes "$haplotypes" --split-fasta --walks --no-links \
      --divergences "$divergences" --seed "$c" > /dev/null
    # The generator names every record chr1 and numbers segments from 1: give each chromosome
    # its name and segment names of its own, so that the four graphs can be joined.
    for h in $(seq 1 "$haplotypes"); do
      sed -i "1s/^>chr1\$/>chr$c/" "$d/pg.sample$h.fa"
    done
    awk -v c="$c" 'BEGIN { FS = OFS = "\t" }
      $1 == "H" { print; next }
      $1 == "S" { $2 = "c" c "_" $2; print; next }
      $1 == "W" { $4 = "chr" c; gsub(/[<>]/, "&c" c "_", $7); print; next }' \
      "$d/pg.gfa" > "$d/graph.gfa"
    rm "$d/pg.gfa"
  done
  # One graph of all four chromosomes.
  { head -n 1 "$data/chr1/graph.gfa"
    for c in $chromosomes; do grep -v '^H' "$data/chr$c/graph.gfa"; done; } > "$data/all.gfa"
  for h in $(seq 1 "$haplotypes"); do
    for c in $chromosomes; do cat "$data/chr$c/pg.sample$h.fa"; done > "$data/wg-plain/pg.sample$h.fa"
    bgzip -c "$data/wg-plain/pg.sample$h.fa" > "$data/wg/pg.sample$h.fa.gz"
    samtools faidx "$data/wg/pg.sample$h.fa.gz"
    # chr1's records alone, indexed the same way.
    bgzip -f "$data/chr1/pg.sample$h.fa"
    samtools faidx "$data/chr1/pg.sample$h.fa.gz"
    rm -f "$data/chr2/pg.sample$h.fa" "$data/chr3/pg.sample$h.fa" "$data/chr4/pg.sample$h.fa"
  done
  rm -rf "$data/wg-plain"
  # The same whole-genome files without indexes: copies, since fasta_source() resolves links.
  mkdir -p "$data/wg-noindex"
  cp "$data"/wg/pg.sample*.fa.gz "$data/wg-noindex/"
  touch "$data/complete"
fi

# audit NAME GFA SOURCE_DIR SCOPE: appends "seconds sources_s graph_s audit_s rss_mib" (the
# engine's stage times; with 2 threads the sources and the graph are read at once) to
# $data/NAME.times, and the
# outcomes to $data/NAME.rds (for the comparison with and without indexes).
audit() {
  local name=$1 gfa=$2 dir=$3 scope=$4 out
  out=$( { /usr/bin/time -f "%M" Rscript -e '
    a <- commandArgs(TRUE)
    suppressPackageStartupMessages(library(loomwiseAudit))
    n <- as.integer(a[4])
    sources <- do.call(c, lapply(seq_len(n), function(h) {
      fasta_source(file.path(a[2], sprintf("pg.sample%d.fa.gz", h)), mode = "pansn",
                   sample = paste0("sample", h), haplotype = 1)
    }))
    start <- proc.time()[["elapsed"]]
    r <- audit_graph(a[1], sources, threads = as.integer(a[6]), temp_dir = tempdir(),
                     scope = a[3])
    total <- proc.time()[["elapsed"]] - start
    if (!identical(r$state, "completed")) stop("audit did not complete")
    saveRDS(list(outcomes = r$outcomes, not_in_graph = r$not_in_graph), a[5])
    st <- r$run$seconds
    cat(sprintf("%.3f %.3f %.3f %.3f\n", total, st$sources, st$graph, st$audit))' "$gfa" "$dir" "$scope" "$haplotypes" "$data/$name.rds" "$threads" \
      2> "$data/time.txt"; } )
  echo "$out $(echo "$(tail -n 1 "$data/time.txt") / 1024" | bc -l)" >> "$data/$name.times"
}

[ "${REPORT_ONLY:-0}" = 1 ] || rm -f "$data"/*.times "$data"/*.rds
for r in $(seq 1 "$rounds"); do
  [ "${REPORT_ONLY:-0}" = 1 ] && break
  timed floor_igzip "$data/wg" "$haplotypes" >> "$data/floor.times"
  audit all-indexed "$data/all.gfa" "$data/wg" sources
  audit all-unindexed "$data/all.gfa" "$data/wg-noindex" sources
  for c in $chromosomes; do
    audit "chr$c-indexed" "$data/chr$c/graph.gfa" "$data/wg" graph
  done
  for c in $chromosomes; do
    audit "chr$c-unindexed" "$data/chr$c/graph.gfa" "$data/wg-noindex" graph
  done
  audit chr1-sources-today "$data/chr1/graph.gfa" "$data/wg-noindex" sources
  audit chr1-own "$data/chr1/graph.gfa" "$data/chr1" graph
done

col() { awk -v k="$2" '{print $k}' "$data/$1.times" | median; }
# The per-chromosome sum of each round, then its median.
per_round_sum() {
  paste -d ' ' "$data"/chr{1,2,3,4}-"$1".times | awk '{print $1 + $6 + $11 + $16}' | median
}
floor=$(median < "$data/floor.times")
all_idx=$(col all-indexed 1)
all_raw=$(col all-unindexed 1)
sum_idx=$(per_round_sum indexed)
sum_raw=$(per_round_sum unindexed)
chr1_wg=$(col chr1-indexed 1)
chr1_own=$(col chr1-own 1)
chr1_today=$(col chr1-sources-today 1)
ratio() { printf "%.2f" "$(echo "$1 / $2" | bc -l)"; }
row() {  # row LABEL NAME RATIO_TEXT: median total, stages and RSS of one series
  printf "| %s | %.2f | %s | %.2f | %.2f | %.2f | %.0f |\n" "$1" "$(col "$2" 1)" "$3" \
    "$(col "$2" 2)" "$(col "$2" 3)" "$(col "$2" 4)" "$(col "$2" 5)"
}
printf "| run | median s | ratio | sources s | graph s | audit s | peak RSS MiB |\n"
printf "|---|---|---|---|---|---|---|\n"
printf "| igzip -dc of all 20 whole-genome files (floor) | %.2f | 1.00 | | | | |\n" "$floor"
row "all-chromosome graph, scope sources, indexed" all-indexed "$(ratio "$all_idx" "$floor") x floor"
row "all-chromosome graph, scope sources, unindexed (before)" all-unindexed \
  "$(ratio "$all_raw" "$floor") x floor"
for c in $chromosomes; do
  row "chr$c graph, scope graph, indexed" "chr$c-indexed" ""
done
printf "| the 4 above together (sum per round) | %.2f | %s x all indexed | | | | |\n" "$sum_idx" \
  "$(ratio "$sum_idx" "$all_idx")"
for c in $chromosomes; do
  row "chr$c graph, scope graph, unindexed" "chr$c-unindexed" ""
done
printf "| the 4 above together (sum per round) | %.2f | %s x all unindexed | | | | |\n" "$sum_raw" \
  "$(ratio "$sum_raw" "$all_raw")"
row "chr1 graph vs chr1-only files, scope graph, indexed" chr1-own "1.00"
row "chr1 graph vs whole-genome files, scope graph, indexed" chr1-indexed \
  "$(ratio "$chr1_wg" "$chr1_own") x chr1-only"
row "chr1 graph vs whole-genome files, scope sources, unindexed (before)" chr1-sources-today \
  "$(ratio "$chr1_today" "$chr1_own") x chr1-only"
printf "\nsources + audit stages of the whole audit, indexed: %.2f s = %s x floor; unindexed: %.2f s = %s x floor\n" \
  "$(echo "$(col all-indexed 2) + $(col all-indexed 4)" | bc -l)" \
  "$(ratio "$(echo "$(col all-indexed 2) + $(col all-indexed 4)" | bc -l)" "$floor")" \
  "$(echo "$(col all-unindexed 2) + $(col all-unindexed 4)" | bc -l)" \
  "$(ratio "$(echo "$(col all-unindexed 2) + $(col all-unindexed 4)" | bc -l)" "$floor")"
# Identical outcomes with and without indexes.
Rscript -e '
  d <- commandArgs(TRUE)[1]
  same <- function(a, b) identical(readRDS(file.path(d, a)), readRDS(file.path(d, b)))
  pairs <- c("all", paste0("chr", 1:4))
  ok <- vapply(pairs, function(p) same(paste0(p, "-indexed.rds"), paste0(p, "-unindexed.rds")),
               logical(1))
  cat(sprintf("outcomes with and without indexes: %s\n",
              paste(pairs, ifelse(ok, "same", "DIFFERENT"), collapse = ", ")))' "$data"
