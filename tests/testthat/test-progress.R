# The progress bar: what the engine reports to it, and that drawing it never disturbs an audit.

test_that("the engine reports each stage's progress to the R function, in stage order", {
  dir <- scratch_dir()
  set.seed(5)
  bases <- paste(sample(c("A", "C", "G", "T"), 2e6, replace = TRUE), collapse = "")
  inputs <- write_inputs(dir, c(paste0("S\t1\t", bases), "P\tx\t1+\t*"),
                         list(c(">x", bases), c(">y", "ACGT")), gzip = TRUE)
  order <- c(sources = 1, sources_graph = 1, graph = 2, audit = 3)
  for (threads in c(1, 2)) {
    calls <- list()
    update <- function(stage, done, total) {
      calls[[length(calls) + 1]] <<- list(stage = stage, done = done, total = total)
    }
    result <- call_audit(request_list(inputs, threads = threads), update)
    expect_equal(result$state, "completed")
    expect_gt(length(calls), 0)
    stages <- vapply(calls, `[[`, "", "stage")
    expect_true(all(stages %in% names(order)))
    expect_false(is.unsorted(order[stages]))
    for (call in calls) {
      expect_true(call$done >= 0 && (call$total == 0 || call$done <= call$total))
    }
  }
})

test_that("progress is off unless asked, and a bar drawn without a terminal changes nothing", {
  dir <- scratch_dir()
  inputs <- write_inputs(dir, c("S\t1\tACGT", "P\tx\t1+\t*"), list(c(">x", "ACGT")))
  withr::local_options(loomwiseAudit.progress = NULL, cli.progress_show_after = 0)
  # Unless given, `progress` is the option's value: a value that is no flag is refused as one.
  withr::with_options(list(loomwiseAudit.progress = "yes"), {
    expect_error(audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp), "progress")
  })
  quiet <- audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp, progress = FALSE)
  drawn <- audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp, progress = TRUE)
  expect_equal(drawn$outcomes, quiet$outcomes)
  expect_error(audit_graph(inputs$gfa, inputs$fastas, progress = NA), "progress")
  # A reporter that fails inside swallows its error: the engine would take it for an interrupt.
  update <- loomwiseAudit:::progress_reporter(environment())
  expect_null(update("no such stage", 1, 2))
})
