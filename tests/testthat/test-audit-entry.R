# The audit routine itself: registration, request decoding and its error texts.

test_that("exactly sixteen routines are registered, with their argument counts", {
  routines <- getDLLRegisteredRoutines("loomwiseAudit")
  call <- routines$.Call
  expect_setequal(names(call), c("_loomwiseAudit_audit", "_loomwiseAudit_align",
                                 "_loomwiseAudit_spool_test", "_loomwiseAudit_outcome_columns",
                                 "_loomwiseAudit_path_kind", "_loomwiseAudit_write_stdout",
                                 "_loomwiseAudit_stage_file", "_loomwiseAudit_commit_file",
                                 "_loomwiseAudit_discard_file", "_loomwiseAudit_poll_interrupt",
                                 "_loomwiseAudit_end_with_owner",
                                 "_loomwiseAudit_index_fasta", "_loomwiseAudit_path_fragments",
                                 "_loomwiseAudit_namings", "_loomwiseAudit_request_names",
                                 "_loomwiseAudit_pansn_fields"))
  counts <- vapply(call, function(r) r$numParameters, integer(1))
  expect_equal(counts[["_loomwiseAudit_audit"]], 2L)
  expect_equal(counts[["_loomwiseAudit_align"]], 3L)
  expect_equal(counts[["_loomwiseAudit_spool_test"]], 1L)
  expect_equal(counts[["_loomwiseAudit_outcome_columns"]], 0L)
  expect_equal(counts[["_loomwiseAudit_path_kind"]], 1L)
  expect_equal(counts[["_loomwiseAudit_write_stdout"]], 1L)
  expect_equal(counts[["_loomwiseAudit_stage_file"]], 2L)
  expect_equal(counts[["_loomwiseAudit_commit_file"]], 1L)
  expect_equal(counts[["_loomwiseAudit_discard_file"]], 1L)
  expect_equal(counts[["_loomwiseAudit_poll_interrupt"]], 0L)
  expect_equal(counts[["_loomwiseAudit_end_with_owner"]], 2L)
  expect_equal(counts[["_loomwiseAudit_request_names"]], 0L)
  expect_equal(counts[["_loomwiseAudit_pansn_fields"]], 1L)
  expect_equal(counts[["_loomwiseAudit_index_fasta"]], 2L)
  expect_equal(counts[["_loomwiseAudit_path_fragments"]], 1L)
  expect_equal(counts[["_loomwiseAudit_namings"]], 3L)
  expect_length(routines$.C, 0)
  expect_length(routines$.External, 0)
  expect_length(routines$.Fortran, 0)
})

test_that("decoding failures give one INTERNAL_ERROR in an invalid result", {
  dir <- scratch_dir()
  inputs <- write_inputs(dir, c("S\t1\tACGT", "P\tx\t1+\t*"), list(c(">x", "ACGT")))
  good <- request_list(inputs)
  without <- function(key) good[setdiff(names(good), key)]
  with <- function(key, value) {
    r <- good
    r[[key]] <- value
    r
  }
  # NA: the conversion's own message, whatever words Rcpp gives it, passed on as it is.
  cases <- list(
    list(without("gfa"), NA),
    list(without("temp_dir"), NA),
    list(c("a", "b"), NA),
    list(with("threads", c(1, 2)), NA),
    list(with("gfa", 1), NA),
    list(with("memory_bytes", -1),
         "memory_bytes must be a finite, non-negative number below 2^64"),
    list(with("alignment_max_cells", NA_real_),
         "alignment_max_cells must be a finite, non-negative number below 2^64"),
    list(with("threads", "two"), NA),
    list(without("path_subranges"), NA),
    list(with("path_subranges", NA), "path_subranges must be TRUE or FALSE"),
    list(with("path_subranges", 1), "path_subranges must be TRUE or FALSE")
  )
  for (case in cases) {
    result <- call_audit(case[[1]])
    expect_named(result, c("state", "diagnostics", "stage_seconds"))
    # Nothing ran when the request could not be decoded.
    expect_identical(result$stage_seconds, list(sources = NA_real_, graph = NA_real_,
                                                audit = NA_real_))
    expect_identical(result$state, "invalid")
    expect_length(result$diagnostics, 1)
    d <- result$diagnostics[[1]]
    expect_identical(d$category, "internal")
    expect_identical(d$code, "INTERNAL_ERROR")
    if (is.na(case[[2]])) {
      expect_true(is.character(d$message) && length(d$message) == 1L && nzchar(d$message))
    } else {
      expect_identical(d$message, case[[2]])
    }
  }
  expect_length(list.files(inputs$tmp), 0)
})

test_that("decoding accepts what R conversions accept", {
  dir <- scratch_dir()
  inputs <- write_inputs(dir, c("S\t1\tACGT", "P\tx\t1+\t*"), list(c(">x", "ACGT")))
  request <- request_list(inputs)
  request$threads <- 4L
  request$extra <- "ignored"
  request <- rev(request)
  result <- call_audit(request)
  expect_identical(result$state, "completed")
  expect_identical(result$statistics, list())
  # An enumerated field takes its names exactly: a misspelt one is refused, never a default.
  for (field in c("statistics", "scope")) {
    wrong <- request
    wrong[[field]] <- "Comprehensive"
    refused <- call_audit(wrong)
    expect_identical(refused$state, "invalid")
    expect_match(refused$diagnostics[[1]]$message,
                 paste0(field, " must be one of .* not \"Comprehensive\""))
  }
  wrong <- request
  wrong$sources <- list(modifyList(request$sources[[1]], list(mode = "PanSN")))
  expect_match(call_audit(wrong)$diagnostics[[1]]$message,
               'mode must be one of "none", "pansn", "prefix", not "PanSN"', fixed = TRUE)
  request$threads <- 4.9
  request$sources <- list()
  result <- call_audit(request)
  expect_identical(result$outcomes$status, "MISSING_SOURCE")
})
