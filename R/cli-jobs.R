# The command line's many-graph runs (--jobs): the job table, the plan that --plan, --workers,
# --template and --resources name, and the exit status.

# Many graphs: the job table's relative paths are relative to the table. The status is that of
# the worst job (a failed job 3, an invalid one 2); when every job completed, it is 0 only if
# every identifier is IDENTICAL across graphs, so that a per-chromosome pangenome audited
# against whole-genome assemblies can pass.
cli_jobs <- function(o, settings) {
  path <- o$jobs
  if (!file.exists(path) || dir.exists(path)) cli_usage_error("job table not found: ", path)
  jobs <- utils::read.delim(path, colClasses = "character", na.strings = character(),
                            quote = "", comment.char = "")
  if (!nrow(jobs)) cli_usage_error("job table ", path, " lists no graphs: nothing to audit")
  missing <- setdiff(c("gfa", "sheet"), names(jobs))
  if (length(missing)) {
    cli_usage_error("job table ", path, " lacks the column", if (length(missing) > 1) "s",
                    " ", paste(missing, collapse = ", "))
  }
  base <- dirname(normalizePath(path))
  relative <- function(p) ifelse(is_absolute_path(p), p, file.path(base, p))
  jobs <- data.frame(gfa = relative(jobs$gfa), sheet = relative(jobs$sheet),
                     stringsAsFactors = FALSE)
  strategy <- plan_from_cli(o)
  if (!is.null(strategy)) {
    old_plan <- future::plan(strategy)
    on.exit(future::plan(old_plan), add = TRUE)
    sessions <- attr(strategy, "sessions")
    if (!is.null(sessions)) on.exit(parallel::stopCluster(sessions), add = TRUE)
  }
  # What the jobs wait for in a queue, and the jobs cancelled when the command is stopped.
  audits <- withCallingHandlers(
    do.call(audit_graphs, c(list(jobs = jobs), settings)),
    loomwise_message = function(m) {
      if (!o$quiet) cli_say(gsub("\\s+", " ", trimws(cli::ansi_strip(conditionMessage(m)))))
      invokeRestart("muffleMessage")
    })
  status <- cli_jobs_status(audits)
  staged <- cli_write(audits, o, status)
  on.exit(for (f in staged) discard_file(f$staged), add = TRUE)
  j <- audits$jobs
  if (!o$quiet) cat(format_audits(audits, full = TRUE), sep = "\n", file = stderr())
  for (i in which(j$state == "invalid")) {
    d <- diagnostics(audits$results[[i]])
    cat(paste0(j$graph[i], ": ", cli_diagnostic_lines(d)), sep = "\n", file = stderr())
  }
  for (i in which(j$state == "failed")) cli_say(j$graph[i], ": ", j$error[i])
  cli_commit(staged)
  status
}

cli_jobs_status <- function(audits) {
  j <- audits$jobs
  # An invalid job whose run failed (not its input) fails the whole call, as a failed job does.
  run_broke <- vapply(audits$results, function(r) {
    inherits(r, "loomwise_audit") && !identical(r$state, "completed") && run_failed(diagnostics(r))
  }, logical(1))
  if (any(j$state == "failed") || any(run_broke)) return(3L)
  if (any(j$state == "invalid")) return(2L)
  if (all(audits$combined$status == "IDENTICAL")) 0L else 1L
}

# The plan that the command line's --plan, --workers, --template and --resources name, or NULL to
# keep the session's (sequential, unless R_FUTURE_PLAN says otherwise). A plan of background
# sessions carries them as its attribute "sessions", for the caller to stop.
plan_from_cli <- function(o) {
  slurm_options <- !is.null(o$template) || !is.null(o$resources)
  if (is.null(o$plan) && is.null(o$workers) && !slurm_options) return(NULL)
  name <- cli_choice(o$plan %||% "multisession", "--plan",
                     c("sequential", "multisession", "slurm"))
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
      sessions <- cli_sessions(if (is.null(workers)) 2L else as.integer(workers))
      structure(future::tweak(future::cluster, workers = sessions, persistent = FALSE),
                sessions = sessions)
    },
    slurm = {
      resources <- cli_resources(o$resources)
      args <- c(resources, list(template = o$template %||% slurm_template(),
                                workers = workers %||% 100L))
      # slurm_plan() names its arguments: the template is --template, the rest --resources.
      tryCatch(do.call(slurm_plan, args), error = function(e) {
        message <- sub("^`template`", "--template", conditionMessage(e))
        cli_usage_error(sub("^`(\\w+)`", "--resources \\1", message))
      })
    })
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
