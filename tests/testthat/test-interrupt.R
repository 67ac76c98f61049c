# A user interrupt during a long audit, in a separate R process: the call ends with R's
# interrupt, no spool file is left, and the session can run another audit.

test_that("an interrupted audit ends cleanly and the session stays usable", {
  skip_if_not(.Platform$OS.type == "unix", "needs POSIX signals")
  dir <- scratch_dir()
  temp <- file.path(dir, "spool")
  dir.create(temp)
  # A divergent pair of unrelated 300 kb sequences under a huge cell limit: the alignment runs
  # for minutes unless interrupted, while the R thread waits and polls.
  set.seed(1)
  bases <- function(n) paste(sample(c("A", "C", "G", "T"), n, replace = TRUE), collapse = "")
  n <- 300000
  segments <- vapply(seq_len(30), function(i) bases(n / 30), "")
  writeLines(c(sprintf("S\t%d\t%s", seq_along(segments), segments),
               paste0("P\tlong\t", paste0(seq_along(segments), "+", collapse = ","), "\t*")),
             file.path(dir, "graph.gfa"))
  writeLines(c(">long", bases(n)), file.path(dir, "source.fa"))
  pid_file <- file.path(dir, "pid")
  report <- file.path(dir, "report")
  start_r_session(dir, temp, c(
    spools_left_code,
    "outcome <- tryCatch({",
    "  audit_graph(file.path(dir, 'graph.gfa'), file.path(dir, 'source.fa'),",
    "              statistics = 'comprehensive', alignment_max_cells = 1e15, temp_dir = temp)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "left <- spools_left()",
    "again <- audit_graph(file.path(dir, 'graph.gfa'), file.path(dir, 'source.fa'), temp_dir = temp)",
    "writeLines(c(outcome, left, again$state, again$summary$divergent), file.path(dir, 'report'))"
  ))
  expect_true(wait_for(function() file.exists(pid_file), 60))
  pid <- as.integer(readLines(pid_file))
  expect_true(wait_for(function() in_alignment(pid, temp), 60))
  tools::pskill(pid, tools::SIGINT)
  wait_for(function() file.exists(report), 60)
  if (!file.exists(report)) tools::pskill(pid, tools::SIGKILL)
  expect_true(file.exists(report))
  expect_identical(readLines(report), c("interrupted", "0", "completed", "1"))
  expect_length(list.files(temp), 0)
})

# A named pipe as the graph whose writer never comes, or writes a little and falls silent: the
# audit waits for it, yet an interrupt ends the call within a second, with one thread and with
# two, and leaves no spool file.
test_that("an audit waiting for a silent named pipe is interruptible", {
  skip_if_not(.Platform$OS.type == "unix", "needs POSIX signals")
  skip_if(Sys.which("mkfifo") == "", "needs mkfifo")
  for (case in list(list(threads = 1L, writer = FALSE), list(threads = 2L, writer = TRUE))) {
    dir <- scratch_dir()
    temp <- file.path(dir, "spool")
    dir.create(temp)
    fifo <- file.path(dir, "graph.gfa")
    expect_identical(system2("mkfifo", shQuote(fifo)), 0L)
    writeLines(c(">x", "ACGT"), file.path(dir, "source.fa"))
    writer_pid <- NA_integer_
    if (case$writer) {
      # A writer that gives part of a line and then holds the pipe open, silent.
      writer_pid <- as.integer(system(paste(
        "sh -c 'exec 3>\"$0\"; printf \"S\\t1\\tAC\" >&3; exec sleep 600'", shQuote(fifo),
        ">/dev/null 2>&1 & echo $!"), intern = TRUE))
    }
    start_r_session(dir, temp, c(
      spools_left_code,
      "outcome <- tryCatch({",
      sprintf("  audit_graph(file.path(dir, 'graph.gfa'), file.path(dir, 'source.fa'), threads = %d,",
              case$threads),
      "              temp_dir = temp)",
      "  'finished'",
      "}, interrupt = function(e) 'interrupted')",
      "writeLines(c(outcome, spools_left()), file.path(dir, 'report'))"
    ))
    pid_file <- file.path(dir, "pid")
    report <- file.path(dir, "report")
    expect_true(wait_for(function() file.exists(pid_file), 60))
    pid <- as.integer(readLines(pid_file))
    # The audit has the pipe open and waits on it: nothing more will come.
    expect_true(wait_for(function() normalizePath(fifo) %in% open_files(pid), 60))
    sent <- Sys.time()
    tools::pskill(pid, tools::SIGINT)
    wait_for(function() file.exists(report), 30, step = 0.02)
    answered <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
    if (!file.exists(report)) tools::pskill(pid, tools::SIGKILL)
    if (!is.na(writer_pid)) tools::pskill(writer_pid, tools::SIGKILL)
    expect_true(file.exists(report), info = paste("threads", case$threads))
    expect_identical(readLines(report), c("interrupted", "0"))
    # The report is written after the interrupt returns: R's own work after it is included.
    expect_lt(answered, 2)
  }
})
