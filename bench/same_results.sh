#!/usr/bin/env bash
# Checks that two builds of the package give the same result on the same inputs: every outcome
# column, the statistics, the summary, the provenance and the diagnostics (telemetry's peak,
# which depends on timing, and run records aside). Each build is loaded from its own library.
#
#   bench/same_results.sh LIB_A LIB_B LEVEL THREADS GFA [pansn:FILE:SAMPLE:HAPLOTYPE | FILE]...
#   SCOPE=graph bench/same_results.sh ...   # the audit's scope ("sources" unless set)
set -euo pipefail
[ $# -ge 6 ] || { echo "usage: $0 LIB_A LIB_B LEVEL THREADS GFA SOURCE..." >&2; exit 2; }
lib_a=$1 lib_b=$2 level=$3 threads=$4 gfa=$5; shift 5
scope=${SCOPE:-sources}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  local lib=$1 out=$2; shift 2
  R_LIBS="$lib" Rscript -e '
    a <- commandArgs(TRUE)
    suppressPackageStartupMessages(library(loomwiseAudit))
    specs <- a[-(1:5)]
    sources <- do.call(c, lapply(specs, function(s) {
      p <- strsplit(s, ":", fixed = TRUE)[[1]]
      if (p[1] == "pansn") fasta_source(p[2], mode = "pansn", sample = p[3], haplotype = p[4])
      else fasta_source(s)
    }))
    r <- audit_graph(a[2], sources, statistics = a[3], threads = as.integer(a[4]), scope = a[5])
    r$telemetry$peak_tracked_bytes <- NULL
    r$run <- NULL
    saveRDS(unclass(r), a[1])' "$out" "$gfa" "$level" "$threads" "$scope" "$@"
}
run "$lib_a" "$work/a.rds" "$@"
run "$lib_b" "$work/b.rds" "$@"
Rscript -e '
  a <- readRDS(commandArgs(TRUE)[1]); b <- readRDS(commandArgs(TRUE)[2])
  keys <- union(names(a), names(b))
  # A column that only one build has is named, not counted as a difference: the columns both
  # have must be equal.
  cols <- intersect(names(a$outcomes), names(b$outcomes))
  added <- setdiff(union(names(a$outcomes), names(b$outcomes)), cols)
  if (length(added)) { a$outcomes <- a$outcomes[cols]; b$outcomes <- b$outcomes[cols] }
  same <- vapply(keys, function(k) identical(a[[k]], b[[k]]), logical(1))
  cat(sprintf("%s: %s (%d identifiers)\n", keys, ifelse(same, "same", "DIFFERENT"),
              NROW(a$outcomes)), sep = "")
  if (length(added)) cat("outcome columns of one build only:", added, "\n")
  if (!all(same)) quit(status = 1)' "$work/a.rds" "$work/b.rds"
