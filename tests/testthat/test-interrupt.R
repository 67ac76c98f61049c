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

# The command line while it writes its outputs: the JSON is staged (written, without a name,
# beside its target) while the TSV fills a standard output that nobody reads, so the command
# waits there until a signal comes. Whatever the signal, SIGKILL included, the old JSON stays as
# it was and no temporary file is left; an interrupt gives 130.
test_that("no signal while the outputs are written leaves a temporary output", {
  skip_if_not(file.exists("/proc/self/status"), "needs /proc")
  skip_if(Sys.which("mkfifo") == "" || Sys.which("bash") == "", "needs mkfifo and bash")
  dir <- scratch_dir()
  # Some 2,000 rows: more than a pipe holds.
  n <- 2000
  inputs <- write_inputs(dir, c("S\t1\tACGT", sprintf("P\tp%d\t1+\t*", seq_len(n))),
                         list(as.vector(rbind(sprintf(">p%d", seq_len(n)), "ACGT"))))
  out <- file.path(dir, "out")
  dir.create(out)
  json <- file.path(out, "out.json")
  pipe <- file.path(dir, "stdout")
  expect_identical(system2("mkfifo", shQuote(pipe)), 0L)
  cases <- signal_cases(list(list("SIGINT", 130L), list("SIGTERM", 143L),
                            list("SIGHUP", 129L), list("SIGKILL", 137L)))
  for (case in cases) {
    writeLines("old", json)
    reader <- fifo(pipe, "rb", blocking = FALSE)
    files <- start_exe(c("--gfa", inputs$gfa, inputs$fastas, "--quiet", "--temp-dir", inputs$tmp,
                         "--json", json, "--tsv", "-"), dir, stdout = pipe)
    pid <- started_pid(files)
    # Staged: R, the command's child, holds a file of the output folder that has no name.
    staged <- function() {
      held <- unlist(lapply(c(pid, child_pids(pid)), open_files))
      any(startsWith(held, paste0(normalizePath(out), "/")) & endsWith(held, " (deleted)"))
    }
    expect_true(wait_for(staged, 60), info = case[[1]])
    children <- child_pids(pid)
    tools::pskill(pid, get(case[[1]], asNamespace("tools")))
    expect_identical(ended_status(files, pid), case[[2]], info = case[[1]])
    # R ends with its shell, even when that shell could pass nothing on.
    expect_true(wait_for(function() !any(vapply(children, running, logical(1))), 60),
                info = case[[1]])
    close(reader)
    expect_identical(list.files(out, all.files = TRUE, no.. = TRUE), "out.json", info = case[[1]])
    expect_identical(readLines(json), "old", info = case[[1]])
  }
})

# --jobs in background R sessions, each waiting on a named pipe that never ends: a signal to
# the command alone (not its process group) ends the sessions too, also SIGKILL, which the
# command cannot answer.
test_that("the background sessions of --jobs end with the command", {
  skip_if_not(file.exists("/proc/self/status"), "needs /proc")
  skip_if(Sys.which("mkfifo") == "" || Sys.which("bash") == "", "needs mkfifo and bash")
  dir <- scratch_dir()
  fifo <- file.path(dir, "graph.gfa")
  expect_identical(system2("mkfifo", shQuote(fifo)), 0L)
  writeLines(c(">x", "ACGT"), file.path(dir, "source.fa"))
  writeLines(c("path", "source.fa"), file.path(dir, "sheet.tsv"))
  writeLines(c("gfa\tsheet", "graph.gfa\tsheet.tsv", "graph.gfa\tsheet.tsv"),
             file.path(dir, "jobs.tsv"))
  cases <- signal_cases(list(list("SIGINT", 130L), list("SIGTERM", 143L),
                            list("SIGHUP", 129L), list("SIGKILL", 137L)))
  for (case in cases) {
    files <- start_exe(c("--jobs", file.path(dir, "jobs.tsv"), "--workers", "2", "--temp-dir",
                         dir), dir)
    pid <- started_pid(files)
    # Both sessions wait on the pipe.
    waiting <- function() {
      sessions <- session_pids(c(pid, child_pids(pid)))
      length(sessions) == 2L &&
        all(vapply(sessions, function(p) normalizePath(fifo) %in% open_files(p), logical(1)))
    }
    expect_true(wait_for(waiting, 120), info = case[[1]])
    sessions <- session_pids(c(pid, child_pids(pid)))
    tools::pskill(pid, get(case[[1]], asNamespace("tools")))
    expect_identical(ended_status(files, pid), case[[2]], info = case[[1]])
    expect_true(wait_for(function() !any(vapply(sessions, running, logical(1))), 60),
                info = case[[1]])
  }
})
