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
