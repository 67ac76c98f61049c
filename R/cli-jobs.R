# The command line's many-graph runs (--jobs): the job table, the plan that --plan, --workers,
# --template and --resources name, and the exit status.

# Many graphs: the job table's relative paths are relative to the table, as a sample sheet's are.
# The status is cli_status()'s, across the jobs.
cli_jobs <- function(o, settings) {
  path <- o$jobs
  jobs <- read_input_table(path, "Job table", c("gfa", "sheet"), c("gfa", "sheet"),
                           path_columns = c("gfa", "sheet"))
  if (!nrow(jobs)) cli_usage_error("job table ", path, " lists no graphs: nothing to audit")
  strategy <- plan_from_cli(o, settings$threads)
  if (!is.null(strategy)) {
    old_plan <- future::plan(strategy)
    on.exit(future::plan(old_plan), add = TRUE)
    sessions <- attr(strategy, "sessions")
    if (!is.null(sessions)) on.exit(parallel::stopCluster(sessions), add = TRUE)
  }
  # What the jobs wait for in a queue, and the jobs cancelled when the command is stopped.
  run <- function() {
    withCallingHandlers(
      do.call(audit_graphs, c(list(jobs = jobs), settings)),
      loomwise_message = function(m) {
        if (!o$quiet) cli_say(gsub("\\s+", " ", trimws(cli::ansi_strip(conditionMessage(m)))))
        invokeRestart("muffleMessage")
      })
  }
  audits <- if (isTRUE(o$progress)) cli_with_progress(run) else run()
  cli_audits_end(audits, o)
}

# The end of a run of many graphs (--jobs or --combine): the status, the outputs, the summary
# and each invalid or failed graph's reason on standard error.
cli_audits_end <- function(audits, o) {
  status <- cli_status(audits)
  staged <- cli_write(audits, o, status)
  on.exit(for (f in staged) discard_file(f$staged), add = TRUE)
  j <- audits$jobs
  if (!o$quiet) cat(format_audits(audits, full = TRUE, words = cli_words), sep = "\n",
                    file = stderr())
  for (i in which(j$state == "invalid")) {
    d <- diagnostics(audits$results[[i]])
    cat(paste0(j$graph[i], ": ", cli_diagnostic_lines(d)), sep = "\n", file = stderr())
  }
  for (i in which(j$state == "failed")) cli_say(j$graph[i], ": ", j$error[i])
  cli_commit(staged)
  status
}

# --progress with --jobs: a bar on standard error that moves as each graph's audit ends, by the
# graph's share of all the graphs' bytes.
cli_with_progress <- function(run) {
  if (!requireNamespace("progressr", quietly = TRUE)) {
    cli_usage_error("--progress with --jobs needs the progressr package")
  }
  # Shown whatever the terminal: a log of a batch job keeps the bar's last state.
  bar <- progressr::handler_txtprogressbar(file = stderr(), style = 3L, enable = TRUE,
                                           clear = FALSE)
  progressr::with_progress(run(), handlers = bar, delay_stdout = FALSE,
                           delay_conditions = character(), enable = TRUE)
}

# The plan that the command line's --plan, --workers, --template and --resources name, or NULL to
# keep the session's (sequential, unless R_FUTURE_PLAN says otherwise). A plan of background
# sessions carries them as its attribute "sessions", for the caller to stop. `threads` (each
# job's) more than the cores the plan gives a job is said, not refused: the audit runs, slower.
plan_from_cli <- function(o, threads = 1) {
  slurm_options <- !is.null(o$template) || !is.null(o$resources)
  if (is.null(o$plan) && is.null(o$workers) && !slurm_options) return(NULL)
  name <- check_choice(o$plan %||% "multisession", c("sequential", "multisession", "slurm"),
                       "--plan")
  if (name != "slurm" && slurm_options) {
    cli_usage_error("--template and --resources are for --plan slurm")
  }
  workers <- if (!is.null(o$workers)) cli_count(o$workers, "--workers", min = 1, max = 1e4)
  switch(name,
    sequential = {
      if (!is.null(workers)) cli_usage_error("--workers is not for --plan sequential")
      future::sequential
    },
    multisession = {
      n <- if (is.null(workers)) 2L else as.integer(workers)
      cores <- parallelly::availableCores()
      cli_warn_threads(threads, max(1L, cores %/% n),
                       sprintf("each of %d sessions sharing this machine's %d cores", n, cores))
      sessions <- cli_sessions(n)
      structure(future::tweak(future::cluster, workers = sessions, persistent = FALSE),
                sessions = sessions)
    },
    slurm = {
      resources <- cli_resources(o$resources)
      ncpus <- resources$ncpus %||% eval(formals(slurm_plan)$ncpus)
      cli_warn_threads(threads, ncpus, sprintf("each SLURM job (--resources ncpus=%d)", ncpus))
      # Without --workers, slurm_plan()'s own bound on the jobs queued at once.
      args <- c(resources, list(template = o$template %||% slurm_template()),
                if (!is.null(workers)) list(workers = workers))
      # slurm_plan() names its arguments: the template is --template, the rest --resources.
      tryCatch(do.call(slurm_plan, args), error = function(e) {
        message <- sub("^`template`", "--template", conditionMessage(e))
        cli_usage_error(sub("^`(\\w+)`", "--resources \\1", message))
      })
    })
}

# A warning on standard error when each job's threads are more than the cores it is given.
cli_warn_threads <- function(threads, cores, whom) {
  if (threads <= cores) return(invisible())
  cli_say("warning: --threads ", format(threads), " is more than the ", cores, " core",
          if (cores != 1) "s", " of ", whom, "; the threads will share them")
}

# The command line's background R sessions, as future's multisession would start them, except
# that each ends with this process, however that ends: a session busy with a job would
# otherwise run it to its end (for ever, on a pipe that never ends) after the command is gone.
# The sessions are started apart from this one (not its children), so no death signal of a
# parent can reach them: each watches this process instead.
cli_sessions <- function(n) {
  owner <- Sys.getpid()
  parallelly::makeClusterPSOCK(n, rscript_startup = bquote(
    utils::getFromNamespace("end_with_owner", "loomwiseAudit")(.(owner))))
}

end_with_owner <- function(owner) {
  invisible(.Call(`_loomwiseAudit_end_with_owner`, as.integer(owner), tempdir()))
}

# "ncpus=8,memory=32G,walltime=04:00:00": values as SLURM takes them (memory in megabytes unless
# suffixed, walltime in SLURM's own forms, where a bare number is minutes).
cli_resources <- function(text) {
  if (is.null(text) || !nzchar(text)) return(list())
  pairs <- strsplit(strsplit(text, ",", fixed = TRUE)[[1]], "=", fixed = TRUE)
  keys <- c("ncpus", "memory", "walltime", "partition")
  resources <- list()
  for (pair in pairs) {
    if (length(pair) != 2L || !pair[1] %in% keys || !nzchar(pair[2])) {
      cli_usage_error("--resources takes ", paste0(keys, "=VALUE", collapse = ","),
                      " (got '", text, "')")
    }
    resources[[pair[1]]] <- pair[2]
  }
  if (!is.null(resources$ncpus)) {
    resources$ncpus <- cli_count(resources$ncpus, "--resources ncpus", min = 1, max = 1e5)
  }
  resources
}
