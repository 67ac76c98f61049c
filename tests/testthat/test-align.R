align_call <- function(source, graph, cells) {
  .Call(loomwiseAudit:::`_loomwiseAudit_align`, source, graph, cells)
}

test_that("alignment examples give their counts and cells", {
  cases <- list(
    list("ACGT", "ACGA", 100, c(3, 1, 0, 0, 1, 3)),
    list("acgt", "ACGT", 1, c(4, 0, 0, 0, 0, 1)),
    list("", "ACG", 10, c(0, 0, 0, 3, 3, 10)),
    list("GATTACA", "GATACA", 100, c(6, 0, 1, 0, 1, 4)),
    list("AT", "TA", 7, c(0, 2, 0, 0, 2, 7)),
    list("ACGTT", "ACGT", 4, c(4, 0, 1, 0, 1, 4))
  )
  fields <- c("matched", "substituted", "source_only", "graph_only", "edit_distance", "cells")
  for (case in cases) {
    expected <- as.list(stats::setNames(case[[4]], fields))
    expect_identical(align_call(case[[1]], case[[2]], case[[3]]), expected)
    expect_identical(align_sequences(case[[1]], case[[2]], case[[3]]), expected)
  }
})

test_that("a limit that is reached gives NULL", {
  expect_null(align_call("", "ACG", 9))
  expect_null(align_call("ACGT", "ACGT", 0))
  expect_null(align_sequences("ACGT", "ACGT", 0))
  expect_null(align_call("AC", "CA", 5))
  # Fractional limits are truncated toward zero.
  expect_null(align_call("A", "C", 2.9))
  expect_equal(align_call("A", "C", 3.9)$cells, 3)
  expect_equal(align_call("ACGT", "ACGT", 1L)$matched, 4)
})

test_that("arguments are checked", {
  # Rcpp's conversions refuse these; an R error, whatever its words, not a crash.
  expect_error(align_call(c("A", "C"), "A", 10))
  expect_error(align_call("A", "A", c(1, 2)))
  for (bad in list(-1, Inf, NaN, NA_real_)) {
    expect_error(align_call("A", "A", bad), "maxCells must be a finite, non-negative number")
    expect_error(align_sequences("A", "A", bad), "`max_cells` must be")
  }
  expect_error(align_sequences(1, "A", 10), "`source` must be a single non-NA string")
  expect_error(align_sequences("A", NA_character_, 10), "`graph` must be a single non-NA string")
})
