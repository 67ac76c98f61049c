# The audit routine itself: registration, request decoding and its error texts.

# Every call into the compiled code, as the package's functions make it: the routine's name and
# the number of arguments given.
native_calls <- function() {
  ns <- asNamespace("loomwiseAudit")
  found <- list()
  walk <- function(x) {
    if (is.function(x)) {
      lapply(formals(x), walk)
      walk(body(x))
    } else if (is.call(x)) {
      head <- x[[1]]
      if (is.name(head) && as.character(head) %in% c(".Call", ".C", ".External", ".External2",
                                                      ".Fortran")) {
        found[[length(found) + 1L]] <<- list(interface = as.character(head),
                                             routine = as.character(x[[2]]),
                                             arguments = length(x) - 2L)
      }
      for (part in as.list(x)) if (!missing(part)) walk(part)
    }
    invisible()
  }
  for (name in ls(ns, all.names = TRUE)) {
    object <- get(name, envir = ns)
    if (is.function(object)) walk(object)
  }
  found
}

test_that("every routine the package calls is registered with the arguments it is given", {
  calls <- native_calls()
  # The audit, alignment and output routines at least.
  routines <- vapply(calls, `[[`, "", "routine")
  expect_true(all(c("_loomwiseAudit_audit", "_loomwiseAudit_align",
                    "_loomwiseAudit_commit_file") %in% routines))
  expect_identical(unique(vapply(calls, `[[`, "", "interface")), ".Call")
  registered <- getDLLRegisteredRoutines("loomwiseAudit")
  for (call in calls) {
    routine <- registered$.Call[[call$routine]]
    expect_false(is.null(routine), info = call$routine)
    expect_identical(routine$numParameters, call$arguments, info = call$routine)
  }
  # Only registered routines can be called: no name is looked up in the library.
  expect_false(getLoadedDLLs()[["loomwiseAudit"]][["dynamicLookup"]])
  expect_length(registered$.C, 0)
  expect_length(registered$.External, 0)
  expect_length(registered$.Fortran, 0)
})

test_that("decoding failures give one INTERNAL_ERROR in an invalid result", {
  dir <- scratch_dir()
  inputs <- fixture_inputs(dir, "identical_path")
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
  inputs <- fixture_inputs(dir, "identical_path")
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
