# The result list: names, order, types and the NA rules of every element.

# The schema as the engine declares it; every result must follow it.
column_types <- vapply(loomwiseAudit:::empty_outcomes(), typeof, character(1))

test_that("the schema has the 41 columns in their documented order", {
  expect_length(column_types, 41L)
  expect_identical(names(column_types)[c(1, 3, 19, 39, 40, 41)],
                   c("identifier", "status", "source_sha256", "alignment_status",
                     "embedded_bases", "bases_past_source_end"))
  expect_setequal(unique(column_types), c("character", "double"))
})

# identical path p, a walk w that spells a prefix of its source (negative length delta), a path
# d divergent at position 0, a source record m without traversal and a path g without source.
mixed_inputs <- function(dir) {
  write_inputs(dir, c(
    "S\t1\tACGTACGTAC", "S\t2\tGGGG", "S\t3\tTTTN",
    "P\tp\t1+,2+\t*", "W\ts\t1\tw\t*\t*\t>1", "P\td\t2+\t*", "P\tg\t3-\t*"
  ), list(c(">p", "ACGTACGTACGGGG", ">s#1#w", "ACGTACGTACTTTT", ">d", "AGGG", ">m", "NNAC")))
}

test_that("a completed result has its seven elements and 41 typed columns", {
  dir <- scratch_dir()
  result <- call_audit(request_list(mixed_inputs(dir), statistics = "comprehensive"))
  expect_named(result, c("state", "outcomes", "summary", "statistics", "telemetry",
                         "native_provenance", "diagnostics", "stage_seconds"))
  expect_named(result$stage_seconds, c("sources", "graph", "audit"))
  expect_true(all(vapply(result$stage_seconds, function(s) is.double(s) && s >= 0, logical(1))))
  expect_identical(result$state, "completed")
  out <- result$outcomes
  expect_s3_class(out, "data.frame")
  expect_identical(names(out), names(column_types))
  expect_identical(vapply(out, typeof, character(1)), column_types)
  expect_identical(out$identifier, c("d", "g", "m", "p", "s#1#w"))
  expect_identical(result$summary, list(identical = 2, divergent = 1, missing_path = 1,
                                        missing_source = 1))
  expect_named(result$telemetry, c("limit_bytes", "peak_tracked_bytes", "oversized_contigs"))
  expect_identical(result$telemetry$limit_bytes, 2^30)
  expect_identical(result$native_provenance, list(
    fasta_compressions = "plain", gfa_version = "inferred-1.x", gfa_compression = "plain",
    path_records = 3, walk_records = 1, unspecified_overlaps_as_blunt = TRUE,
    path_records_without_overlaps = 0))
  expect_identical(result$diagnostics, list())

  row <- function(id) out[out$identifier == id, , drop = FALSE]
  # A divergence at position 0 is reported 1-based in both position columns.
  d <- row("d")
  expect_identical(c(d$divergence_kind, d$segment, d$orientation), c("BASE", "2", "+"))
  expect_identical(c(d$source_position_1based, d$graph_position_1based), c(1, 1))
  expect_true(all(is.na(d[, c("range_length", "walk_length")])))
  # MISSING_SOURCE: no source index or length, a graph length.
  g <- row("g")
  expect_true(is.na(g$source_index) && is.na(g$source_length) && is.na(g$source_sha256))
  expect_identical(c(g$graph_length, g$graph_ambiguous_bases, g$missing_source_bases), c(4, 1, 4))
  expect_identical(g$record_type, "P")
  # MISSING_PATH: a source index and length, no record type or graph length.
  m <- row("m")
  expect_true(is.na(m$record_type) && is.na(m$graph_length) && is.na(m$graph_sha256))
  expect_identical(c(m$source_index, m$source_length, m$addressed_source_bases), c(1, 4, 0))
  expect_identical(m$source_ambiguous_bases, 2)
  # No divergence: the kind and columns 11 to 18 are NA.
  p <- row("p")
  expect_true(all(is.na(p[, 10:18])))
  expect_identical(p$alignment_status, "not_required")
  # A walk that spells only a prefix of its source: a negative length delta.
  w <- row("s#1#w")
  expect_identical(w$status, "IDENTICAL")
  expect_identical(w$length_delta, -4)
  expect_identical(w$record_type, "W")
  # What the graph holds of the source: identical rows only, the prefix for the walk.
  expect_identical(out$embedded_bases, c(NA, NA, NA, 14, 10))
  expect_true(all(is.na(out$bases_past_source_end)))

  stats <- result$statistics
  expect_named(stats, c("global", "by_source", "by_record_type"))
  expect_named(stats$global, c("source_sequences", "graph_traversals", "source_bases",
                               "graph_bases", "source_ambiguous_bases", "graph_ambiguous_bases",
                               "ambiguous_columns", "edit_distance", "aligned_columns",
                               "completed_alignments", "unavailable_alignments", "bases",
                               "statuses"))
  expect_named(stats$global$bases, c("matched", "substituted", "source_only", "graph_only",
                                     "not_embedded", "missing_path", "missing_source",
                                     "unaligned_divergent_source", "unaligned_divergent_graph"))
  expect_identical(stats$global$statuses, list(identical = 2, divergent = 1, missing_path = 1,
                                               missing_source = 1))
  expect_null(names(stats$by_source))
  expect_length(stats$by_source, 1)
  expect_named(stats$by_record_type, c("P", "W"))
  expect_identical(stats$by_record_type$W$statuses$divergent, 0)
})

test_that("the basic level has no statistics and no summary columns", {
  dir <- scratch_dir()
  result <- call_audit(request_list(mixed_inputs(dir)))
  expect_identical(result$statistics, list())
  out <- result$outcomes
  expect_true(all(is.na(out[, c(25, 27:39)])))
  expect_identical(out$graph_ambiguous_bases, c(0, 1, 0, 0, 0))
  expect_identical(out$addressed_source_bases, c(4, 0, 0, 14, 14))
})

test_that("an empty completed run has 41 columns and no rows", {
  dir <- scratch_dir()
  result <- call_audit(request_list(write_inputs(dir, "H\tVN:Z:1.0")))
  expect_identical(result$state, "completed")
  expect_identical(dim(result$outcomes), c(0L, 41L))
  expect_identical(vapply(result$outcomes, typeof, character(1)), column_types)
  expect_identical(unlist(result$summary), c(identical = 0, divergent = 0, missing_path = 0,
                                             missing_source = 0))
})

test_that("walks only give a by_record_type named W", {
  dir <- scratch_dir()
  inputs <- fixture_inputs(dir, "identical_walk")
  result <- call_audit(request_list(inputs, statistics = "comprehensive"))
  expect_named(result$statistics$by_record_type, "W")
  expect_identical(result$outcomes$source_start_0based, 0)
  expect_identical(result$outcomes$source_end_0based_exclusive, 4)
})

test_that("an invalid result keeps only the state and its diagnostics", {
  dir <- scratch_dir()
  inputs <- fixture_inputs(dir, "invalid_segment_and_range")
  result <- call_audit(request_list(inputs))
  expect_named(result, c("state", "diagnostics", "stage_seconds"))
  # The graph was read; the audit did not run.
  expect_false(is.na(result$stage_seconds$graph))
  expect_identical(result$stage_seconds$audit, NA_real_)
  expect_identical(result$state, "invalid")
  d <- result$diagnostics
  expect_identical(vapply(d, `[[`, "", "code"),
                   c("INVALID_NUCLEOTIDE", "W_RANGE_OUT_OF_BOUNDS", "UNRESOLVED_SEGMENT",
                     "UNRESOLVED_SEGMENT"))
  first <- d[[1]]
  expect_named(first, c("category", "code", "message", "path", "line", "identifier",
                        "position", "symbol", "details"))
  expect_identical(first$category, "gfa")
  expect_identical(first$symbol, "U")
  expect_identical(first$line, 1)
  expect_identical(first$identifier, NA_character_)
  expect_identical(first$position, NA_real_)
  expect_identical(first$path, normalizePath(inputs$gfa))
  expect_identical(first$details, setNames(list(), character()))
  expect_identical(d[[2]]$details, list(end = "9", source_length = "4"))
  expect_identical(d[[3]]$details, list(segment = "1"))
  # A diagnostic without any context: NA of the right types.
  missing <- call_audit(request_list(list(gfa = file.path(dir, "absent.gfa"), fastas = character(),
                                          tmp = inputs$tmp)))
  g <- missing$diagnostics[[1]]
  expect_identical(c(g$code, g$message), c("GFA_READ", "cannot open input"))
  expect_identical(g$line, NA_real_)
  expect_identical(g$symbol, NA_character_)
})

test_that("an unusable temporary directory is an operational diagnostic", {
  dir <- scratch_dir()
  inputs <- write_inputs(dir, c("S\t1\tACGT", "P\tx\t1+\t*"), list(c(">x", "ACGA")))
  request <- request_list(inputs, statistics = "comprehensive")
  request$temp_dir <- file.path(dir, "gone")
  result <- call_audit(request)
  expect_named(result, c("state", "diagnostics", "stage_seconds"))
  d <- result$diagnostics[[1]]
  expect_identical(c(d$category, d$code), c("operational", "TEMP_STORE"))
  expect_identical(d$message, "the temporary store failed")
  expect_identical(d$path, request$temp_dir)
  expect_identical(d$details, list(reason = "directory is unavailable"))
})

test_that("a NUL byte in an identifier or a symbol is shown, not cut", {
  dir <- scratch_dir()
  tmp <- file.path(dir, "tmp")
  dir.create(tmp)
  # Past the start of each file, where a NUL makes no binary file of it.
  padding <- c(charToRaw(strrep("A", 70000)), as.raw(10))
  bytes <- function(...) unlist(lapply(list(...), function(x) if (is.raw(x)) x else charToRaw(x)))
  nul <- as.raw(0)
  gfa <- file.path(dir, "graph.gfa")
  fasta <- file.path(dir, "source.fa")
  writeBin(bytes("#", padding, "S\t1\tACGT\nP\tx", nul, "y\t1+\t*\nP\tz\t1+\t*\n"), gfa)
  writeBin(bytes(">a\n", padding, ">x", nul, "y\nACGT\n>z\nAC", nul, "T\n"), fasta)
  invalid <- audit_graph(gfa, fasta, temp_dir = tmp)
  expect_identical(invalid$state, "invalid")
  d <- invalid$diagnostics[[1]]
  expect_identical(d$code, "INVALID_SOURCE_NUCLEOTIDE")
  expect_identical(d$symbol, "\\0")
  writeBin(bytes(">a\n", padding, ">x", nul, "y\nACGT\n>z\nACGT\n"), fasta)
  result <- audit_graph(gfa, fasta, temp_dir = tmp)
  expect_identical(result$state, "completed")
  expect_true("x\\0y" %in% result$outcomes$identifier)
  expect_identical(result$outcomes$status[result$outcomes$identifier == "x\\0y"], "IDENTICAL")
})

test_that("a NUL byte in the name of a record the graph does not embed is shown, not cut", {
  dir <- scratch_dir()
  tmp <- file.path(dir, "tmp")
  dir.create(tmp)
  # Past the start of the file, where a NUL makes no binary file of it.
  padding <- c(charToRaw(strrep("A", 70000)), as.raw(10))
  bytes <- function(...) unlist(lapply(list(...), function(x) if (is.raw(x)) x else charToRaw(x)))
  gfa <- file.path(dir, "graph.gfa")
  fasta <- file.path(dir, "source.fa")
  writeBin(bytes("S\t1\tACGT\nP\tz\t1+\t*\n"), gfa)
  writeBin(bytes(">a\n", padding, ">q", as.raw(0), "r\nACGT\n>z\nACGT\n"), fasta)
  result <- audit_graph(gfa, fasta, temp_dir = tmp, scope = "graph")
  expect_identical(result$state, "completed")
  expect_identical(result$not_in_graph$identifier, c("a", "q\\0r"))
})
