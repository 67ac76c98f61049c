# Sources whose faidx index, written by samtools and bgzip themselves, is stale or leaves records
# out: the audit gives the verdict of the unindexed source, or says the index is stale.

stale_index_genome <- c(">chr1 first", "ACGTACG", "TTGCAAC", "GTA", ">chr2 second", "TTGACCA",
                        "GTACGAT", ">chr3 last", "GGCATTA", "CGATCAG")
stale_index_graph <- c("H\tVN:Z:1.0", "S\ts1\tACGTACGTTGCAACGTA", "S\ts2\tGTACGAT",
                       "P\tchr1\ts1+\t*", "P\tchr2\ts2+\t*")

# The facts a stale index must not change.
verdict_of <- function(r) {
  list(state = r$state, outcomes = r$outcomes, not_in_graph = r$not_in_graph,
       codes = r$diagnostics$code)
}

skip_without_htslib_tools <- function() {
  skip_if(Sys.which("samtools") == "" || Sys.which("bgzip") == "", "needs samtools and bgzip")
}

# Makes the indexes of `path` newer than the file, as ones written after it would be.
touch_indexes <- function(path) {
  for (index in paste0(path, c(".fai", ".gzi"))) {
    if (file.exists(index)) Sys.setFileTime(index, file.mtime(path) + 5)
  }
}

test_that("a stale length in the index of a BGZF source neither ends the session nor the verdict", {
  skip_without_htslib_tools()
  dir <- scratch_dir()
  inputs <- write_inputs(dir, stale_index_graph, list(stale_index_genome))
  expected <- verdict_of(audit_graph(inputs$gfa, inputs$fastas, scope = "graph",
                                     temp_dir = inputs$tmp))
  bgzf <- file.path(dir, "genome.fa.gz")
  expect_identical(system2("bgzip", c("-c", "-i", "-I", shQuote(paste0(bgzf, ".gzi")),
                                      shQuote(inputs$fastas)), stdout = bgzf), 0L)
  expect_identical(system2("samtools", c("faidx", shQuote(bgzf))), 0L)
  fai <- read.delim(paste0(bgzf, ".fai"), header = FALSE)
  fai$V2[nrow(fai)] <- fai$V2[nrow(fai)] + 1  # the last record one base longer
  write.table(fai, paste0(bgzf, ".fai"), sep = "\t", quote = FALSE, row.names = FALSE,
              col.names = FALSE)
  touch_indexes(bgzf)
  # In a child process, so that an abort there is seen here as its exit status.
  out <- file.path(dir, "verdict.rds")
  script <- file.path(dir, "audit.R")
  writeLines(c("library(loomwiseAudit)",
               sprintf("r <- audit_graph(%s, %s, scope = 'graph', temp_dir = %s)",
                       deparse(inputs$gfa), deparse(bgzf), deparse(inputs$tmp)),
               sprintf("saveRDS(r, %s)", deparse(out))), script)
  log <- suppressWarnings(system2(R.home("bin/Rscript"), c("--vanilla", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  expect_null(attr(log, "status"), info = paste(log, collapse = "\n"))
  expect_true(file.exists(out))
  if (!file.exists(out)) return(invisible())
  got <- readRDS(out)
  if (identical(got$state, "invalid")) {
    expect_true(all(got$diagnostics$code == "STALE_SOURCE_INDEX"))
  } else {
    expect_identical(verdict_of(got), expected)
  }
})

test_that("a source with an empty record, indexed by index_fasta(), lists it as not in the graph", {
  dir <- scratch_dir()
  inputs <- write_inputs(dir, stale_index_graph, list(c(">empty", stale_index_genome)))
  expected <- audit_graph(inputs$gfa, inputs$fastas, scope = "graph", temp_dir = inputs$tmp)
  expect_identical(expected$state, "completed")
  expect_true("empty" %in% expected$not_in_graph$identifier)
  index_fasta(inputs$fastas)
  expect_true(file.exists(paste0(inputs$fastas, ".fai")))
  got <- audit_graph(inputs$gfa, inputs$fastas, scope = "graph", temp_dir = inputs$tmp)
  expect_identical(got$not_in_graph, expected$not_in_graph)
  expect_identical(verdict_of(got), verdict_of(expected))
})

test_that("a stale index is named, with how to write it again", {
  dir <- scratch_dir()
  # A middle line shortened and the next lengthened: the lengths and the record's ends stay as
  # the index says, so the index passes the checks made before reading and only the read of the
  # record finds it stale.
  genome <- c(">chr1", "ACGTACG", "TTGCAAC", "GTACGTA", "GG", ">chr2", "TTGACCA", "GTACGAT")
  graph <- c("H\tVN:Z:1.0", "S\ts1\tACGTACGTTGCAACGTACGTAGG", "S\ts2\tTTGACCAGTACGAT",
             "P\tchr1\ts1+\t*", "P\tchr2\ts2+\t*")
  inputs <- write_inputs(dir, graph, list(genome))
  index_fasta(inputs$fastas)
  writeLines(c(">chr1", "ACGTACG", "TTGCAA", "CGTACGTA", "GG", genome[6:8]), inputs$fastas)
  touch_indexes(inputs$fastas)
  r <- audit_graph(inputs$gfa, inputs$fastas, scope = "graph", temp_dir = inputs$tmp)
  expect_identical(r$state, "invalid")
  expect_identical(diagnostics(r)$code, "STALE_SOURCE_INDEX")
  expect_match(diagnostics(r)$message, "(rebuild the index)", fixed = TRUE)
  expect_true(any(grepl("1 source with a stale index: index_fasta(overwrite = TRUE)",
                        capture.output(print(r)), fixed = TRUE)))
  expect_match(loomwiseAudit:::stale_index_lines(r, loomwiseAudit:::cli_words),
               "then loomwise-audit --index writes the index again", fixed = TRUE)
  # Without overwrite the index, which passes those checks, is kept: hence the advice.
  index_fasta(inputs$fastas)
  again <- audit_graph(inputs$gfa, inputs$fastas, scope = "graph", temp_dir = inputs$tmp)
  expect_identical(diagnostics(again)$code, "STALE_SOURCE_INDEX")
})
