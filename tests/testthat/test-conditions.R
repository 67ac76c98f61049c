# Errors are caught by what went wrong: each failing call below signals its class, and its text,
# the one line that the command line and a job's error show, names the value that failed.

test_that("each kind of failure has its class and a one-line message", {
  dir <- scratch_dir()
  gfa <- extdata("example.gfa")
  src <- example_sources()
  result <- audit_graph(gfa, src)
  bare <- audit_graph(gfa, src, differences = FALSE)
  invalid <- audit_graph(extdata("example_invalid.gfa"), src)
  braced <- file.path(dir, "{gfa}.gfa")
  long_dir <- file.path(dir, strrep("folder-", 12))
  cases <- list(
    list(quote(audit_graph(gfa, 42)), "argument", "`sources` must be made with"),
    list(quote(audit_graphs(data.frame(gfa = "a.gfa"))), "argument", "`sources` list column"),
    list(quote(plot(invalid)), "argument", "Nothing to plot"),
    list(quote(write_differences(bare, file.path(dir, "d.tsv"))), "argument",
         "audit with differences = TRUE"),
    list(quote(index_fasta(1)), "argument", "`paths` must be a character vector"),
    # A brace in a path is text, not code to evaluate.
    list(quote(audit_graph(braced, src)), "input", paste0("GFA file not found: '", braced, "'")),
    list(quote(audit_graph(dir, src)), "input", "The GFA path is a folder"),
    list(quote(write_audit(result, file.path(long_dir, "out.tsv"))), "output",
         paste0("Cannot write '", file.path(long_dir, "out.tsv"), "': no such folder.")),
    list(quote(write_differences(result, dir, "bed", source = 1)), "output", "it is a folder"),
    list(quote(check_temp_store(file.path(dir, "absent"))), "run",
         paste0("TEMP_STORE ", file.path(dir, "absent"), ": directory is unavailable"))
  )
  if (requireNamespace("future.batchtools", quietly = TRUE)) {
    cases <- c(cases, list(list(quote(slurm_plan(template = file.path(dir, "none.tmpl"))),
                                "input", "`template` is not a file"),
                           list(quote(slurm_plan(memory = "2GB")), "argument", "`memory` must be")))
  }
  for (case in cases) {
    label <- deparse(case[[1]])
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_identical(grep("^loomwise_error", class(e), value = TRUE),
                     c(paste0("loomwise_error_", case[[2]]), "loomwise_error"), info = label)
    text <- loomwiseAudit:::condition_text(e)
    expect_false(grepl("\n", text, fixed = TRUE), info = label)
    expect_true(grepl(case[[3]], text, fixed = TRUE), info = paste(label, "said:", text))
  }
})
