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
  expect_warning(index_fasta(gz), "Cannot index '.*a.fa.gz': plain gzip")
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

test_that("index_fasta() writes beside a link, whole, and rewrites what the audit would refuse", {
  dir <- scratch_dir()
  fa <- file.path(dir, "a.fa")
  writeLines(c(">empty", ">a", "ACGTAC", "GT", ">b", "GG"), fa)
  link <- file.path(dir, "link.fa")
  skip_if_not(file.symlink(fa, link))
  expect_true(index_fasta(link)$indexed)
  expect_true(file.exists(paste0(link, ".fai")))
  expect_false(file.exists(paste0(fa, ".fai")))
  fai <- paste0(fa, ".fai")
  expect_true(index_fasta(fa)$indexed)
  good <- readLines(fai)
  # Newer than the file but with a wrong length: current by its time alone, not by the audit's
  # checks, so it is written again.
  writeLines(sub("^a\t8", "a\t9", good), fai)
  Sys.setFileTime(fai, Sys.time() + 5)
  expect_true(index_fasta(fa)$indexed)
  expect_identical(readLines(fai), good)
  # Written under a name of its own and renamed: nothing else is left in the folder.
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  c("a.fa", "a.fa.fai", "link.fa", "link.fa.fai"))
  # A true index of a file with a record without bases (which the index leaves out) is used,
  # and the record is still listed.
  gfa <- file.path(dir, "g.gfa")
  writeLines(c("S\t1\tACGTACGT", "P\ta\t1+\t*"), gfa)
  r <- audit_graph(gfa, fa, scope = "graph", temp_dir = dir)
  expect_identical(r$source_reads, "index")
  expect_identical(sort(r$not_in_graph$identifier), c("b", "empty"))
})

test_that("a plain gzip source under the scope graph: the reason, and the step before indexing", {
  dir <- scratch_dir()
  gz <- file.path(dir, "a.fa.gz")
  con <- gzfile(gz, "w")
  writeLines(c(">a", "ACGT", ">b", "GG"), con)
  close(con)
  gfa <- file.path(dir, "g.gfa")
  writeLines(c("S\t1\tACGT", "P\ta\t1+\t*"), gfa)
  r <- audit_graph(gfa, gz, scope = "graph", temp_dir = dir)
  # The engine says what the file is; print() says what to do about it.
  expect_identical(r$source_reads, "stream: plain gzip cannot be read at random")
  expect_match(capture.output(print(r)), "recompress with bgzip, then index_fasta\\(\\)",
               all = FALSE)
})
