# One audit through the R API, timed from the call to its return: prints one tab-separated line
#   total_s  sources_s  graph_s  audit_s  identical  divergent  missing_path  missing_source
# (stage times are NA when the result carries no run record).
#
#   Rscript bench/audit_e2e.R GFA LEVEL THREADS SOURCE_DIR HAPLOTYPES
# with sources SOURCE_DIR/pg.sampleK.fa.gz named in PanSN as sampleK#1#<record>.
args <- commandArgs(trailingOnly = TRUE)
gfa <- args[[1]]
level <- args[[2]]
threads <- as.integer(args[[3]])
dir <- args[[4]]
haplotypes <- as.integer(args[[5]])
suppressPackageStartupMessages(library(loomwiseAudit))
samples <- paste0("sample", seq_len(haplotypes))
sources <- do.call(c, lapply(samples, function(s) {
  fasta_source(file.path(dir, paste0("pg.", s, ".fa.gz")), mode = "pansn", sample = s,
               haplotype = 1)
}))
start <- proc.time()[["elapsed"]]
result <- audit_graph(gfa, sources, statistics = level, threads = threads, temp_dir = dir)
total <- proc.time()[["elapsed"]] - start
if (!identical(result$state, "completed")) stop("audit did not complete")
stage <- function(name) {
  value <- result$run$seconds[[name]]
  if (is.null(value)) NA_real_ else value
}
s <- result$summary
cat(sprintf("%.3f\t%.3f\t%.3f\t%.3f\t%d\t%d\t%d\t%d\n", total, stage("sources"), stage("graph"),
            stage("audit"), as.integer(s$identical), as.integer(s$divergent),
            as.integer(s$missing_path), as.integer(s$missing_source)))
