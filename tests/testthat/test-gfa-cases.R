# The graph cases that the engine's own tests read too (tests/fixtures/gfa_cases.tsv), audited
# from R: the same state, diagnostics in the same order, the same outcomes and graph facts.

# A diagnostic as the table writes it: the details after the line and identifier, "|"-separated,
# a symbol as sym='X' and a position as pos=N.
table_fields <- function(d) {
  fields <- c(if (!is.na(d$position)) paste0("pos=", format(d$position, scientific = FALSE)),
              if (!is.na(d$symbol)) paste0("sym='", d$symbol, "'"),
              if (length(d$details)) paste0(names(d$details), "=", unlist(d$details)))
  paste(fields, collapse = "|")
}

test_that("every graph case ends as the table says", {
  cases <- gfa_cases()
  expect_gt(nrow(cases), 20)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    inputs <- fixture_inputs(scratch_dir(), case$case)
    result <- audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp,
                          path_subranges = case$path_subranges == "yes", progress = FALSE)
    expect_identical(result$state, case$state, info = case$case)
    d <- result$diagnostics
    got <- data.frame(
      category = vapply(d, `[[`, "", "category"),
      code = vapply(d, `[[`, "", "code"),
      line = vapply(d, function(x) if (is.na(x$line)) "" else format(x$line), ""),
      identifier = vapply(d, function(x) if (is.na(x$identifier)) "" else x$identifier, ""),
      details = vapply(d, table_fields, ""),
      message = vapply(d, `[[`, "", "message")
    )
    want <- case$diagnostics[[1]][names(got)]
    rownames(want) <- NULL
    expect_identical(got, want, info = case$case)
    # Every diagnostic of a graph case is about the graph, not a source.
    expect_true(all(vapply(d, `[[`, "", "path") == normalizePath(inputs$gfa)), info = case$case)
    if (case$state != "completed") next
    out <- result$outcomes
    expect_identical(sprintf("%s=%s", out$identifier, out$status),
                     if (nzchar(case$outcomes)) strsplit(case$outcomes, ",")[[1]] else character(),
                     info = case$case)
    p <- result$native_provenance
    expect_identical(list(p$gfa_version, p$path_records, p$walk_records,
                          p$unspecified_overlaps_as_blunt),
                     list(case$version, as.numeric(case$paths), as.numeric(case$walks),
                          case$blunt == "yes"), info = case$case)
  }
})
