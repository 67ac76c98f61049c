# The package's R API: sources, audit_graph and what its result shows.

test_that("the bundled example shows every status", {
  result <- audit_graph(extdata("example.gfa"), example_sources(), statistics = "comprehensive")
  expect_s3_class(result, "loomwise_audit")
  out <- as.data.frame(result)
  expect_identical(setNames(out$status, out$identifier), c(
    "A#1#chr1" = "IDENTICAL", "A#1#chr2" = "IDENTICAL", "A#1#chrM" = "MISSING_PATH",
    "B#1#chr1" = "IDENTICAL", "B#1#chr2" = "DIVERGENT", "C#1#chr1" = "MISSING_SOURCE"))
  div <- out[out$status == "DIVERGENT", ]
  expect_identical(c(div$divergence_kind, div$segment, div$orientation), c("BASE", "6", "-"))
  expect_identical(div$source_position_1based, 50)
  expect_identical(div$edit_distance, 1)
  expect_identical(result$native_provenance$fasta_compressions, c("plain", "gzip"))
  expect_identical(nrow(diagnostics(result)), 0L)

  printed <- capture.output(print(result))
  expect_match(printed[1], "completed")
  expect_match(printed[2], "3 identical, 1 divergent, 1 missing path, 1 missing source")
  expect_true(any(grepl("B#1#chr2 \\[W\\]: base at source position 50", printed)))
  summarised <- capture.output(summary(result))
  expect_true(any(grepl("Statistics over all identifiers", summarised)))
  expect_true(any(grepl("GFA 1.1", summarised)))
})

test_that("the same audit with gzip inputs and more threads gives the same outcomes", {
  reference <- as.data.frame(audit_graph(extdata("example.gfa"), example_sources(),
                                         statistics = "comprehensive"))
  dir <- scratch_dir()
  a <- file.path(dir, "a.fa.gz")
  con <- gzfile(a, "w")
  writeLines(readLines(extdata("example_A.fa")), con)
  close(con)
  b <- file.path(dir, "b.fa")  # gzip content is detected, not named
  file.copy(extdata("example_B.fa.gz"), b)
  g <- file.path(dir, "graph.txt")
  con <- gzfile(g, "w")
  writeLines(readLines(extdata("example.gfa")), con)
  close(con)
  sources <- c(fasta_source(a, "pansn", sample = "A", haplotype = "1"), fasta_source(b))
  for (threads in c(1L, 2L, 8L)) {
    result <- audit_graph(g, sources, statistics = "comprehensive", threads = threads,
                          temp_dir = dir)
    expect_identical(as.data.frame(result), reference)
    expect_identical(result$native_provenance$gfa_compression, "gzip")
  }
  expect_setequal(list.files(dir), c("a.fa.gz", "b.fa", "graph.txt"))
})

test_that("diagnostics come back as a data frame", {
  result <- audit_graph(extdata("example_invalid.gfa"), example_sources())
  expect_identical(result$state, "invalid")
  d <- diagnostics(result)
  expect_identical(names(d), c("category", "code", "message", "path", "line", "identifier",
                               "position", "symbol", "details"))
  expect_identical(d$code, c("INVALID_NUCLEOTIDE", "W_RANGE_OUT_OF_BOUNDS", "UNRESOLVED_SEGMENT",
                             "UNRESOLVED_SEGMENT", "UNRESOLVED_SEGMENT"))
  expect_identical(d$details[2], "end=500; source_length=80")
  expect_identical(d$symbol[1], "U")
  expect_type(d$line, "double")
  out <- as.data.frame(result)
  expect_identical(dim(out), c(0L, ncol(loomwiseAudit:::empty_outcomes())))
  printed <- capture.output(print(result))
  expect_match(printed[1], "invalid")
  expect_true(any(grepl("Diagnostics \\(5\\)", printed)))
})

test_that("arguments are checked with clear errors", {
  gfa <- extdata("example.gfa")
  src <- example_sources()
  dir <- scratch_dir()
  expect_error(audit_graph(file.path(dir, "absent.gfa"), src), "GFA file not found")
  expect_error(audit_graph(gfa, 42), "`sources` must be made with fasta_source()")
  expect_error(audit_graph(gfa, src, statistics = "full"),
               '`statistics` must be "basic" or "comprehensive" (got "full").', fixed = TRUE)
  # Exactly: an abbreviation is no name, as the engine reads it.
  expect_error(audit_graph(gfa, src, statistics = "comp"), "(got \"comp\")", fixed = TRUE)
  expect_error(audit_graph(gfa, src, scope = "Graph"),
               '`scope` must be "sources" or "graph" (got "Graph"); the values are written in lower case',
               fixed = TRUE)
  expect_error(audit_graph(gfa, src, threads = 0), "`threads` must be a finite number of at least 1")
  expect_error(audit_graph(gfa, src, threads = 1.5), "`threads` must be a whole number")
  expect_error(audit_graph(gfa, src, threads = 1025), "`threads` must be at most 1024")
  expect_error(audit_graph(gfa, src, threads = NA), "`threads` must be a single number")
  for (bytes in list(-1, Inf, NA_real_, "8X")) {
    expect_error(audit_graph(gfa, src, memory_bytes = bytes),
                 "`memory_bytes` must be bytes below 2^64, or a number with a K, M, G or T suffix",
                 fixed = TRUE)
  }
  expect_error(audit_graph(gfa, src, alignment_max_cells = NaN), "`alignment_max_cells`")
  expect_error(audit_graph(gfa, src, temp_dir = file.path(dir, "none")),
               "`temp_dir` is not an existing folder")
  expect_error(audit_graph(gfa, src, path_subranges = NA), "`path_subranges` must be TRUE or FALSE")
  expect_error(audit_graph(gfa, src, path_subranges = "yes"), "`path_subranges` must be TRUE")
  expect_error(fasta_source(file.path(dir, "absent.fa")), "FASTA file not found")
  expect_error(fasta_source(extdata("example_A.fa"), mode = "pansn", sample = "A"),
               "`haplotype` is required when mode is \"pansn\"")
  expect_error(fasta_source(extdata("example_A.fa"), mode = "prefix"), "`prefix` is required")
  expect_error(fasta_source(extdata("example_A.fa"), mode = "PanSN"),
               paste("`mode` must be \"none\", \"pansn\", or \"prefix\" (got \"PanSN\");",
                     "the values are written in lower case"), fixed = TRUE)
  expect_error(fasta_source(dir), "FASTA path is a folder, not a file")
  expect_error(audit_graph(dir, src), "The GFA path is a folder, not a file")
  expect_error(fasta_source(extdata("example_A.fa"), sample = "a\tb", haplotype = 1),
               "contain no '#', tab or line end")
  expect_error(c(src, list(1)), "Only sources made by fasta_source")
})

test_that("sources combine and name records by their mode", {
  a <- extdata("example_A.fa")
  src <- c(fasta_source(a, "prefix", prefix = "asm1_"), fasta_source(c(a, a)))
  expect_s3_class(src, "loomwise_sources")
  expect_length(src, 3)
  expect_identical(src[[1]]$prefix, "asm1_")
  expect_identical(unname(vapply(src, `[[`, "", "mode")), c("prefix", "none", "none"))
  expect_output(print(src), "prefix \"asm1_\"")
  # A character vector of paths is accepted in place of fasta_source().
  result <- audit_graph(extdata("example.gfa"), a)
  expect_identical(result$summary$missing_path, 3)
  expect_identical(result$summary$missing_source, 5)
})

test_that("path fragments name[start-end] are compared like ranged walks with path_subranges", {
  bases <- strsplit("ACGTTGCAACGGATCCTAGGCATTACGATCGGCTAAGCTTGCA", "")[[1]]
  chr1 <- paste(bases, collapse = "")
  piece <- function(from, to) substr(chr1, from + 1, to)
  gfa <- c(paste("S", "1", piece(0, 10), sep = "\t"), paste("S", "2", piece(20, 30), sep = "\t"),
           "S\t3\tACGT", "P\tchr1[20-30]\t2+\t*", "P\tchr1[0-10]\t1+\t*", "P\tchr2\t3+\t*")
  dir <- scratch_dir()
  inputs <- write_inputs(dir, gfa, list(c(">chr1", chr1, ">chr2", "ACGT")))
  zipped <- file.path(dir, "graph_gz.gfa")
  con <- gzfile(zipped, "w")
  writeLines(gfa, con)
  close(con)
  for (graph in c(inputs$gfa, zipped)) {
    literal_result <- audit_graph(graph, inputs$fastas, temp_dir = inputs$tmp)
    literal <- as.data.frame(literal_result)
    expect_identical(setNames(literal$status, literal$identifier), c(
      chr1 = "MISSING_PATH", "chr1[0-10]" = "MISSING_SOURCE", "chr1[20-30]" = "MISSING_SOURCE",
      chr2 = "IDENTICAL"))
    # Read literally, the fragments meet no source, and print() suggests the option.
    expect_output(print(literal_result),
                  "2 graph identifiers look like path fragments .*path_subranges = TRUE")

    result <- audit_graph(graph, inputs$fastas, statistics = "comprehensive",
                          temp_dir = inputs$tmp, path_subranges = TRUE)
    out <- as.data.frame(result)
    expect_identical(out$identifier, c("chr1", "chr2"))
    expect_identical(out$status, c("IDENTICAL", "IDENTICAL"))
    expect_identical(out$record_type, c("P", "P"))
    fragments <- out[out$identifier == "chr1", ]
    expect_identical(c(fragments$source_start_0based, fragments$source_end_0based_exclusive,
                       fragments$addressed_source_bases, fragments$not_embedded,
                       fragments$length_delta), c(0, 30, 20, nchar(chr1) - 20, 0))
    expect_identical(result$native_provenance$path_records, 3)
  }

  # A fragment beyond its source is reported like a walk range, with its line.
  inputs <- write_inputs(dir, c(gfa, "P\tchr1[40-50]\t3+\t*"),
                         list(c(">chr1", chr1, ">chr2", "ACGT")))
  d <- diagnostics(audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp,
                               path_subranges = TRUE))
  expect_identical(d$code, "W_RANGE_OUT_OF_BOUNDS")
  expect_identical(d$line, 7)
  expect_identical(d$details, sprintf("end=50; source_length=%d", nchar(chr1)))
  expect_length(list.files(inputs$tmp), 0)
})
