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
  inputs <- fixture_inputs(dir, "identical_path")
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
  update <- loomwiseAudit:::progress_reporter()$update
  expect_null(update("no such stage", 1, 2))
})

# What a terminal shows for `text`: carriage returns move to the line's start, characters
# overwrite, ESC [ K erases to the line's end, other escapes draw nothing. Trailing blanks are
# dropped.
render_terminal <- function(text) {
  chars <- strsplit(text, "")[[1]]
  lines <- character()
  line <- character()
  col <- 1L
  i <- 1L
  while (i <= length(chars)) {
    ch <- chars[[i]]
    if (ch == "\r") {
      col <- 1L
    } else if (ch == "\n") {
      lines <- c(lines, paste(line, collapse = ""))
      line <- character()
      col <- 1L
    } else if (ch == "\033") {
      j <- i + 1L
      while (j < length(chars) && !grepl("[A-Za-z]", chars[[j]])) j <- j + 1L
      if (chars[[j]] == "K") line <- line[seq_len(col - 1L)]
      i <- j
    } else {
      line[col] <- ch
      col <- col + 1L
    }
    i <- i + 1L
  }
  if (length(line)) lines <- c(lines, paste(line, collapse = ""))
  sub(" +$", "", lines)
}

test_that("the bar is gone from the terminal before the result prints", {
  dir <- scratch_dir()
  # A source longer than the reader reads ahead (5 MiB): its first report, at its 1,024th line,
  # is of a stage not done, whose bar is drawn.
  inputs <- write_inputs(dir, c("S\t1\tACGT", "P\tx\t1+\t*"),
                         list(c(">x", "ACGT", ">y", rep(strrep("ACGT", 15), 110000))))
  withr::local_options(cli.dynamic = TRUE, cli.ansi = FALSE, cli.unicode = FALSE,
                       cli.progress_show_after = 0)
  # The bar (on standard error, as without a console) and the printed result in one stream, in
  # the order they were written.
  file <- file.path(dir, "terminal.txt")
  con <- file(file, "w")
  sink(con)
  sink(con, type = "message")
  result <- audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp, progress = TRUE)
  print(result)
  sink(type = "message")
  sink()
  close(con)
  written <- rawToChar(readBin(file, "raw", file.size(file)))
  expect_match(written, "Indexing sources|Reading graph|Auditing")
  expect_identical(render_terminal(written), sub(" +$", "", capture.output(print(result))))
})
