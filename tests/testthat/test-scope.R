# One chromosome's graph against whole-genome assemblies: the scope "graph", indexed sources.

test_that("scope graph: only embedded records count, with and without an index", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  src <- fasta_source(inputs$fasta, sample = "HG1", haplotype = 1)
  whole <- audit_graph(inputs$gfa[1], src, temp_dir = dir)
  expect_identical(whole$summary$missing_path, 3)
  expect_null(whole$scope)
  expect_null(whole$not_in_graph)
  expect_null(whole$source_reads)

  streamed <- audit_graph(inputs$gfa[1], src, temp_dir = dir, scope = "graph")
  expect_identical(streamed$scope, "graph")
  expect_identical(streamed$outcomes$identifier, "HG1#1#chr1")
  expect_identical(streamed$outcomes$status, "IDENTICAL")
  expect_identical(streamed$not_in_graph, data.frame(
    identifier = paste0("HG1#1#", c("chr2", "chr3", "chrUn")), source_index = c(1, 1, 1),
    source_length = c(90, 60, 30)))
  expect_identical(streamed$source_reads, "stream: no index")
  printed <- capture.output(print(streamed))
  expect_match(printed, "scope graph: 3 source records not in this graph", all = FALSE)
  expect_match(printed, "index_fasta\\(\\)", all = FALSE)
  expect_output(print(summary(streamed)), "HG1#1#chrUn (genome.fa, 30 bases)", fixed = TRUE)

  expect_identical(index_fasta(inputs$fasta)$indexed, TRUE)
  expect_true(file.exists(paste0(inputs$fasta, ".fai")))
  indexed <- audit_graph(inputs$gfa[1], src, temp_dir = dir, scope = "graph")
  expect_identical(indexed$source_reads, "index")
  expect_identical(indexed$outcomes, streamed$outcomes)
  expect_identical(indexed$not_in_graph, streamed$not_in_graph)
  expect_false(any(grepl("index_fasta", capture.output(print(indexed)))))
  # Under the scope "sources" an index changes nothing but the note of how it was read.
  again <- audit_graph(inputs$gfa[1], src, temp_dir = dir)
  expect_identical(again$outcomes, whole$outcomes)
  expect_identical(again$source_reads, "index")
  json <- jsonlite::fromJSON(paste(audit_json(indexed), collapse = ""))
  expect_identical(json$not_in_graph$identifier, indexed$not_in_graph$identifier)
})

test_that("index_fasta() says why a file cannot be indexed", {
  dir <- scratch_dir()
  fa <- file.path(dir, "a.fa")
  writeLines(c(">a", "ACGT"), fa)
  gz <- file.path(dir, "a.fa.gz")
  con <- gzfile(gz, "w")
  writeLines(c(">a", "ACGT"), con)
  close(con)
  expect_warning(index_fasta(gz), "Cannot index .*a.fa.gz: plain gzip")
  out <- suppressWarnings(index_fasta(c(fa, gz, file.path(dir, "none.fa"))))
  expect_identical(out$indexed, c(TRUE, FALSE, FALSE))
  expect_match(out$message[2], "recompress it with bgzip")
  expect_identical(out$message[3], "file not found")
  expect_false(file.exists(paste0(gz, ".fai")))
})

test_that("the command line: --scope graph exits 0 when all embedded is identical; --index", {
  exe <- cli_exe()
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  env <- cli_env()
  run <- function(...) {
    system2(exe, shQuote(c(...)), env = env, stdout = FALSE, stderr = FALSE)
  }
  sheet <- file.path(dir, "sheet.tsv")
  writeLines(c("path\tsample\thaplotype", "genome.fa\tHG1\t1"), sheet)
  # chr1's graph: identical; chr23's graph: chr3 divergent.
  cases <- list(list(gfa = inputs$gfa[1], scope = "sources", status = 1L),
                list(gfa = inputs$gfa[1], scope = "graph", status = 0L),
                list(gfa = inputs$gfa[3], scope = "graph", status = 1L))
  for (case in cases) {
    expect_identical(run("--gfa", case$gfa, "--scope", case$scope, "--temp-dir", dir, "--quiet",
                         "--sheet", sheet), case$status, info = paste(case$gfa, case$scope))
  }
  expect_identical(run("--index", inputs$fasta), 0L)
  expect_true(file.exists(paste0(inputs$fasta, ".fai")))
  expect_identical(run("--gfa", inputs$gfa[1], "--scope", "graph", "--temp-dir", dir, "--quiet",
                       "--sheet", sheet), 0L)
  expect_identical(run("--index", file.path(dir, "none.fa")), 3L)
  expect_identical(run("--gfa", inputs$gfa[1], "--scope", "all", inputs$fasta), 3L)
})
