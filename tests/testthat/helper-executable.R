# R scripts that the tests start run through this R's own Rscript: R CMD check puts a stub
# Rscript first on the PATH that refuses to run. The executable is a #!/bin/sh script that, started
# from R (R_HOME set), runs R_HOME's Rscript too, so a test may start it directly; given to Rscript,
# as run_exe() does, it is read as an R script.
rscript <- function() file.path(R.home("bin"), "Rscript")

# The installed command-line executable, run as a pipeline would run it.
cli_exe <- function() {
  exe <- system.file("exec", "loomwise-audit", package = "loomwiseAudit")
  if (!nzchar(exe)) testthat::skip("the package is not installed with its executable")
  exe
}

# The executable finds the package through the same libraries as this session.
cli_env <- function() paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))

run_exe <- function(args, dir = tempdir()) {
  out <- tempfile("stdout-", dir)
  err <- tempfile("stderr-", dir)
  on.exit(unlink(c(out, err)))
  status <- system2(rscript(), shQuote(c(cli_exe(), args)), stdout = out, stderr = err,
                    env = cli_env())
  list(status = status, stdout = readLines(out), stderr = readLines(err))
}

# Whether `done()` came true within about `seconds`, looking every `step` seconds.
wait_for <- function(done, seconds, step = 0.1) {
  waited <- 0
  while (!done() && waited < seconds) {
    Sys.sleep(step)
    waited <- waited + step
  }
  done()
}

# The files that process `pid` holds open, by their real paths (a removed file keeps its name,
# followed by " (deleted)"): a state of a running audit that a test can wait for. From /proc where
# there is one, else from lsof; the test is skipped where neither tells.
open_files <- function(pid) {
  fd <- file.path("/proc", pid, "fd")
  if (dir.exists("/proc/self/fd")) {
    # A file closed between the listing and the reading of its link reads as NA.
    links <- unname(Sys.readlink(list.files(fd, full.names = TRUE)))
    return(links[!is.na(links)])
  }
  if (!nzchar(Sys.which("lsof"))) testthat::skip("needs /proc or lsof to see open files")
  out <- suppressWarnings(system2("lsof", c("-Fn", "-p", pid), stdout = TRUE, stderr = FALSE))
  substring(grep("^n", out, value = TRUE), 2L)
}

# Whether process `pid` is aligning, or about to align, a divergent pair: it holds a third spool
# file of `temp` open, besides the graph's two, in which the divergent source waits.
in_alignment <- function(pid, temp) {
  sum(startsWith(open_files(pid), file.path(normalizePath(temp), "loomwiseAudit-"))) >= 3L
}

# R code for a session started below: spools_left() counts the spool files that remain, in `temp`
# or still held open by the session (a spool's file loses its name as soon as it is made, so only
# the open ones tell that a spool was not let go).
spools_left_code <- c(
  "spools_left <- function() {",
  "  fds <- if (dir.exists('/proc/self/fd')) list.files('/proc/self/fd', full.names = TRUE)",
  "  length(list.files(temp)) + sum(grepl('/loomwiseAudit-', Sys.readlink(fds), fixed = TRUE))",
  "}")

# Starts an R session on `body` (lines of R that see `dir` and `temp`) in the background. The
# session first writes its pid to the file `pid` of `dir`, whole or not at all.
start_r_session <- function(dir, temp, body) {
  script <- file.path(dir, "run.R")
  writeLines(c(
    "library(loomwiseAudit)",
    sprintf("dir <- '%s'; temp <- '%s'", dir, temp),
    "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid.tmp'))",
    "file.rename(file.path(dir, 'pid.tmp'), file.path(dir, 'pid'))",
    body), script)
  system2(rscript(), c("--vanilla", shQuote(script)), wait = FALSE, stdout = FALSE, stderr = FALSE)
}

# Starts the executable on `args` in the background from a shell, as a script would (`cmd &`,
# interrupts ignored), or with job control (`set -m`, as at a terminal), standard output to
# `stdout` (a path); returns the files in which the shell puts the command's pid (whole or not at
# all), its exit status once it ends, and its standard error.
start_exe <- function(args, dir, stdout = "/dev/null", job_control = FALSE) {
  files <- list(pid = file.path(dir, "exe.pid"), status = file.path(dir, "exe.status"),
                stderr = file.path(dir, "exe.stderr"))
  unlink(unlist(files))
  script <- paste(if (job_control) "set -m;",
                  '"$@" >"$OUT" 2>"$ERR" & echo $! >"$PID.tmp"; mv "$PID.tmp" "$PID";',
                  'wait $!; echo $? >"$STATUS"')
  env <- c(cli_env(), paste0(c("OUT=", "ERR=", "PID=", "STATUS="),
                             shQuote(c(stdout, files$stderr, files$pid, files$status))))
  system2("bash", c("-c", shQuote(script), "bash", shQuote(c(cli_exe(), args))), wait = FALSE,
          env = env, stdout = FALSE, stderr = FALSE)
  files
}

# The pid of a command started by start_exe(), once the shell has told it.
started_pid <- function(files) {
  testthat::expect_true(wait_for(function() file.exists(files$pid), 60))
  as.integer(readLines(files$pid))
}

# The exit status of a command started by start_exe(), once it has ended; the command is killed
# (and the test fails) when it does not end within `seconds`.
ended_status <- function(files, pid, seconds = 60) {
  if (!wait_for(function() file.exists(files$status), seconds)) tools::pskill(pid, tools::SIGKILL)
  testthat::expect_true(wait_for(function() file.exists(files$status), 10))
  as.integer(readLines(files$status))
}

# Whether this process was started with signal `name` ignored (as `nohup` ignores SIGHUP): the
# command then inherits it ignored, as its caller asked, and it cannot be sent to end it. Only
# an interrupt is taken back to its default by the command. From /proc's ignored-signal mask.
signal_ignored <- function(name) {
  number <- get(name, asNamespace("tools"))
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  mask <- sub("^SigIgn:\\s+", "", grep("^SigIgn:", status, value = TRUE))
  if (length(mask) != 1L) return(FALSE)
  digits <- rev(strsplit(tolower(mask), "")[[1]])
  digit <- strtoi(digits[(number - 1L) %/% 4L + 1L], 16L)
  bitwAnd(digit, bitwShiftL(1L, (number - 1L) %% 4L)) != 0L
}

# The signal cases of the tests below that can end the command here: SIGINT always (the command
# takes it back to its default), the others unless this session ignores them.
signal_cases <- function(cases) {
  Filter(function(case) identical(case[[1]], "SIGINT") || !signal_ignored(case[[1]]), cases)
}

# Whether process `pid` is running (not gone, nor a zombie that its parent has yet to reap).
running <- function(pid) {
  status <- suppressWarnings(tryCatch(readLines(file.path("/proc", pid, "status")),
                                      error = function(e) character()))
  state <- grep("^State:", status, value = TRUE)
  length(state) == 1L && !grepl("^State:\\s+[ZX]", state)
}

# The children of process `pid`, from /proc.
child_pids <- function(pid) {
  tasks <- list.files(file.path("/proc", pid, "task"), full.names = TRUE)
  children <- unlist(lapply(file.path(tasks, "children"), function(f) {
    text <- tryCatch(readLines(f, warn = FALSE), error = function(e) character())
    strsplit(paste(text, collapse = " "), " +")[[1]]
  }))
  as.integer(children[nzchar(children)])
}

# The background R sessions that work for any of the processes `owners`: each names its owner
# on its command line, as the argument of end_with_owner().
session_pids <- function(owners) {
  pids <- as.integer(list.files("/proc", pattern = "^[0-9]+$"))
  marks <- sprintf("(%dL)", owners)
  found <- vapply(pids, function(p) {
    line <- tryCatch(readBin(file.path("/proc", p, "cmdline"), "raw", 65536),
                     error = function(e) raw(), warning = function(w) raw())
    line[line == as.raw(0)] <- as.raw(32)
    text <- rawToChar(line)
    grepl("end_with_owner", text, fixed = TRUE) &&
      any(vapply(marks, grepl, logical(1), text, fixed = TRUE))
  }, logical(1))
  pids[found]
}
