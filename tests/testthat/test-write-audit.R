# The run record, and results written as TSV and JSON and read back.

test_that("every result records its run", {
  before <- Sys.time()
  result <- audit_graph(extdata("example.gfa"), example_sources())
  run <- result$run
  expect_named(run, c("package_version", "gfa", "sources", "started", "seconds"))
  expect_identical(run$package_version, as.character(packageVersion("loomwiseAudit")))
  expect_identical(run$gfa, normalizePath(extdata("example.gfa")))
  expect_identical(run$sources$path, normalizePath(c(extdata("example_A.fa"),
                                                     extdata("example_B.fa.gz"))))
  expect_identical(run$sources$mode, c("pansn", "none"))
  expect_match(run$started, "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
  started <- as.POSIXct(run$started, format = "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
  expect_true(abs(as.numeric(difftime(started, before, units = "secs"))) < 5)
  expect_named(run$seconds, c("sources", "graph", "audit"))
  expect_true(all(unlist(run$seconds) >= 0))
  expect_null(result$stage_seconds)
  invalid <- audit_graph(extdata("example_invalid.gfa"), example_sources())
  expect_identical(invalid$run$seconds$audit, NA_real_)
  expect_false(is.na(invalid$run$seconds$graph))
})

test_that("TSV and JSON read back", {
  dir <- scratch_dir()
  for (statistics in c("basic", "comprehensive")) {
    result <- audit_graph(extdata("example.gfa"), example_sources(), statistics = statistics)
    tsv <- file.path(dir, "out.tsv")
    json <- file.path(dir, "out.json")
    expect_invisible(write_audit(result, tsv))
    write_audit(result, json, "json")
    expect_identical(read_outcomes_tsv(tsv), as.data.frame(result))
    expect_identical(readLines(tsv, n = 1),
                     paste(names(as.data.frame(result)), collapse = "\t"))

    back <- jsonlite::fromJSON(json)
    expect_named(back, c("state", "summary", "statistics", "telemetry", "native_provenance",
                         "run", "diagnostics", "outcomes"))
    expect_identical(back$state, "completed")
    expect_equal(back$summary, result$summary)
    expect_equal(back$telemetry, result$telemetry)
    expect_equal(back$native_provenance, result$native_provenance)
    expect_equal(back$run$sources, result$run$sources)
    expect_identical(back$run$started, result$run$started)
    expect_equal(with_outcome_types(back$outcomes), result$outcomes)
    if (statistics == "comprehensive") {
      expect_equal(back$statistics$global$bases, result$statistics$global$bases)
    }
  }
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("out.tsv", "out.json"))

  invalid <- audit_graph(extdata("example_invalid.gfa"), example_sources())
  write_audit(invalid, json, "json")
  back <- jsonlite::fromJSON(json)
  expect_named(back, c("state", "run", "diagnostics", "outcomes"))
  expect_identical(back$diagnostics$code, diagnostics(invalid)$code)
  expect_identical(back$diagnostics$details$end[2], "500")
  write_audit(invalid, tsv)
  expect_identical(readLines(tsv), paste(names(as.data.frame(result)), collapse = "\t"))
})

test_that("a failed write leaves the old file and no temporary one", {
  dir <- scratch_dir()
  result <- audit_graph(extdata("example.gfa"), example_sources())
  expect_error(write_audit(result, file.path(dir, "none", "out.tsv")), "no such folder")
  target <- file.path(dir, "out.tsv")
  writeLines("old", target)
  expect_error(write_audit(result, target, "xml"), "should be one of")
  expect_identical(readLines(target), "old")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "out.tsv")
  expect_output(write_audit(result, stdout()), "^identifier\tsource_index")
})
