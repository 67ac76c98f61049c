#' Run the jobs of audit_graphs() on a SLURM cluster
#'
#' `slurm_plan()` makes a [future::plan()] that sends each job of
#' [audit_graphs()] to SLURM as a batch job of its own, through
#' \pkg{future.batchtools}, with the package's template `slurm_template()`.
#' Call it on a machine from which `sbatch` and `squeue` reach the cluster; the
#' jobs find the package and the input files at the same paths as the calling
#' session. Each call of [audit_graphs()] keeps the jobs' batchtools registries
#' (their scripts, logs and results) in a folder of its own under `registry_dir`,
#' by default R's temporary folder ([tempdir()], which follows `TMPDIR`), and
#' removes it when it ends: nothing is written to the working directory. The
#' nodes read and write that folder, so on a cluster whose nodes do not share
#' the temporary folder of the calling machine, give a `registry_dir` on a file
#' system they share (a folder of the project, say).
#'
#' The template turns the resources into `sbatch` options:
#' \describe{
#'   \item{`ncpus`}{the CPUs of the job (`--cpus-per-task`), a whole number;
#'     give [audit_graphs()] `threads = ncpus - 1` (one more thread aligns);}
#'   \item{`memory`}{the memory of the job (`--mem`): megabytes as a number
#'     (`32000`), or a string of megabytes or with a `K`, `M`, `G` or `T`
#'     suffix (`"32G"`);
#'     leave room for R above `memory_bytes`;}
#'   \item{`walltime`}{the time limit (`--time`): seconds as a number
#'     (`4 * 3600`), or a string in SLURM's own forms: `"MM"` (minutes),
#'     `"MM:SS"`, `"HH:MM:SS"`, `"D-HH"`, `"D-HH:MM"` or `"D-HH:MM:SS"`
#'     (`"04:00:00"`, `"1-12:00:00"`);}
#'   \item{`partition`}{the partition (`--partition`).}
#' }
#' A resource left `NULL` is not asked for, so the cluster's default applies
#' (one CPU for `ncpus`). A job that ends without its result (killed, out of
#' memory or out of time) is a failed job of [audit_graphs()] whose error ends
#' with the last lines of its log.
#'
#' The cluster is polled once a second with one `squeue` for all the jobs, those
#' of the user that runs R (the effective user, not the `USER` variable, which a
#' service or a container may leave empty). While a job waits in the queue, what
#' it waits for (squeue's reason, such as `Priority` or `Resources`) is shown as
#' a message whenever that changes. A job pending for a reason that cannot clear
#' is cancelled and is a failed job whose error gives the scheduler's reason:
#' `PartitionConfig`, `PartitionTimeLimit`, `BadConstraints`, `InvalidAccount`,
#' `InvalidQOS`, `DependencyNeverSatisfied`, a QOS or account limit per job, or
#' `Resources` when it asks for more CPUs or memory than any node of its
#' partition has (`ncpus = 64` on nodes of 8 CPUs is pending for
#' `PartitionConfig`, and fails within seconds). A job that `sbatch` refuses
#' (`memory` beyond every node) is a failed job with `sbatch`'s words, and the
#' remaining jobs, which ask for the same, are not sent. When [audit_graphs()]
#' ends early, by an interrupt or an error, it cancels the jobs it submitted
#' that had not ended.
#'
#' @param ncpus,memory,walltime,partition The resources of each job (see
#'   Details).
#' @param template The batch script template; `slurm_template()` gives the
#'   package's own, a copy of which can be edited for a site's needs.
#' @param workers The most jobs submitted at once (further jobs wait).
#' @param registry_dir An existing folder for the jobs' registries, on a file
#'   system that the nodes and the calling machine share; `NULL` for the
#'   temporary folder.
#' @return `slurm_plan()`: a plan for [future::plan()] (a list of one future
#'   strategy).
#'   `slurm_template()`: the path of the package's template.
#' @examples
#' slurm_template()
#' \dontrun{
#' # Each job 8 CPUs, 32 GB and at most 4 hours; ?audit_graphs has a whole example.
#' future::plan(slurm_plan(ncpus = 8, memory = "32G", walltime = "04:00:00"))
#' audits <- audit_graphs(jobs, threads = 7, memory_bytes = 24 * 2^30)
#' }
#' @export
slurm_plan <- function(ncpus = 1L, memory = NULL, walltime = NULL, partition = NULL,
                       template = slurm_template(), workers = 100L, registry_dir = NULL) {
  if (!requireNamespace("future.batchtools", quietly = TRUE)) {
    loomwise_abort(c("slurm_plan() needs the future.batchtools package.",
                     "i" = "Install it with {.code install.packages(\"future.batchtools\")}."),
                   "run")
  }
  check_string(template)
  if (!file.exists(template) || dir.exists(template)) {
    loomwise_abort("{.arg template} is not a file: {.file {template}}", "input")
  }
  check_count(workers, min = 1)
  resources <- slurm_resources(ncpus, memory, walltime, partition)
  if (!is.null(registry_dir)) {
    check_string(registry_dir)
    if (!dir.exists(registry_dir)) {
      loomwise_abort("{.arg registry_dir} is not a folder: {.file {registry_dir}}", "argument")
    }
    registry_dir <- normalizePath(registry_dir)
  }
  # A list is a stack of plans to future::plan(), which takes it as it is; a single tweaked
  # strategy written as a call, plan(slurm_plan(...)), would be tweaked again.
  strategy <- future::tweak(future.batchtools::batchtools_custom,
                            cluster.functions = slurm_cluster_functions(template),
                            resources = resources, workers = as.integer(workers))
  attr(strategy, "loomwise_registry_dir") <- registry_dir
  list(strategy)
}

#' @rdname slurm_plan
#' @export
slurm_template <- function() {
  system.file("templates", "slurm.tmpl", package = "loomwiseAudit", mustWork = TRUE)
}

slurm_resources <- function(ncpus, memory, walltime, partition, call = rlang::caller_env()) {
  refuse <- function(message) loomwise_abort(message, "argument", call = call)
  check_count(ncpus, min = 1)
  if (ncpus != trunc(ncpus)) refuse("{.arg ncpus} must be a whole number.")
  resources <- list(ncpus = as.integer(ncpus))
  if (!is.null(memory)) {
    ok <- if (is.numeric(memory)) {
      length(memory) == 1L && is.finite(memory) && memory >= 1
    } else {
      is.character(memory) && length(memory) == 1L && grepl("^[0-9]+[KMGT]?$", memory)
    }
    if (!ok) {
      refuse(paste("{.arg memory} must be megabytes (a number of at least 1) or a string such",
                   "as {.val 2G} (a whole number, of megabytes or with a K, M, G or T suffix)."))
    }
    resources$memory <- memory
  }
  if (!is.null(walltime)) {
    ok <- if (is.numeric(walltime)) {
      length(walltime) == 1L && is.finite(walltime) && walltime >= 1
    } else {
      is.character(walltime) && length(walltime) == 1L &&
        grepl("^([0-9]+-)?[0-9]+(:[0-9]{1,2}){0,2}$", walltime)
    }
    if (!ok) {
      refuse(paste("{.arg walltime} must be seconds (a number of at least 1) or a string such",
                   "as {.val 04:00:00} or {.val 1-12:00:00}."))
    }
    resources$walltime <- walltime
  }
  if (!is.null(partition)) {
    check_string(partition)
    resources$partition <- partition
  }
  resources
}

# batchtools' SLURM functions with the job listing replaced. batchtools lists the caller's jobs
# with `squeue --user=$USER`; where USER is empty (a root shell in a container, a service), that
# lists no job at all, so every job looks gone from the queue without a result and is declared
# expired after a few polls, though it runs and succeeds: only jobs faster than those polls
# survived. The listing here names the effective user, and takes the running and the queued
# jobs from one `squeue` call: two calls could miss a job that starts between them. The same
# call gives what a pending job waits for and what it asks, so that a job that can never start
# is seen (`queue()`); while a round of polls is open (`round(TRUE)`), every question of the
# round is answered from one listing, so that polling many jobs costs one `squeue` a round.
slurm_cluster_functions <- function(template, user = Sys.info()[["effective_user"]]) {
  functions <- batchtools::makeClusterFunctionsSlurm(template = template)
  running <- c("R", "S", "CG", "RS", "SI", "SO", "ST")
  queued <- c("PD", "CF", "RF", "RH", "RQ", "SE")
  snapshot <- NULL
  in_round <- FALSE
  round_listing <- NULL
  list_jobs <- function() {
    if (in_round && !is.null(round_listing)) return(round_listing)
    # The reason comes last: it may hold spaces ("ReqNodeNotAvail, UnavailableNodes:n1").
    out <- batchtools::runOSCommand(
      "squeue", c(shQuote(paste0("--user=", user)), "--noheader", "--format='%i %t %c %m %P %r'",
                  "-r", paste0("--states=", paste(c(running, queued), collapse = ","))))
    if (out$exit.code > 0L) {
      said <- paste(out$output, collapse = " ")
      loomwise_abort("squeue failed (exit status {out$exit.code}): {said}", "run", call = NULL)
    }
    lines <- trimws(out$output[nzchar(trimws(out$output))])
    fields <- strsplit(lines, " +")
    field <- function(k) vapply(fields, function(f) if (length(f) >= k) f[k] else NA_character_, "")
    jobs <- data.frame(id = field(1L), state = field(2L), cpus = suppressWarnings(as.numeric(field(3L))),
                       memory_mb = slurm_megabytes(field(4L)), partition = field(5L),
                       reason = vapply(fields, function(f) paste(f[-(1:5)], collapse = " "), ""),
                       stringsAsFactors = FALSE)
    if (in_round) round_listing <<- jobs
    jobs
  }
  # batchtools asks for the running jobs, then for the queued ones: both answers come from the
  # listing taken for the first question.
  functions$listJobsRunning <- function(reg) {
    snapshot <<- list_jobs()
    snapshot$id[snapshot$state %in% running]
  }
  functions$listJobsQueued <- function(reg) {
    jobs <- if (is.null(snapshot)) list_jobs() else snapshot
    snapshot <<- NULL
    jobs$id[jobs$state %in% queued]
  }
  functions$round <- function(open) {
    in_round <<- isTRUE(open)
    round_listing <<- NULL
  }
  functions$queue <- function() list_jobs()
  functions$cancel <- function(ids) batchtools::runOSCommand("scancel", shQuote(ids))
  # The largest CPU count and memory of one node of the partitions (a comma-separated list).
  functions$largest_node <- function(partition) {
    out <- batchtools::runOSCommand("sinfo", c("--noheader", "--format='%c %m'",
                                               shQuote(paste0("--partition=", partition))))
    fields <- strsplit(trimws(out$output[nzchar(trimws(out$output))]), " +")
    if (out$exit.code > 0L || !length(fields)) return(NULL)
    cpus <- suppressWarnings(as.numeric(vapply(fields, `[`, "", 1L)))
    memory <- slurm_megabytes(vapply(fields, `[`, "", 2L))
    if (anyNA(cpus) || anyNA(memory)) return(NULL)
    list(cpus = max(cpus), memory_mb = max(memory))
  }
  functions
}

# squeue's and sinfo's memory ("24099", "2G", "512M", "0") in megabytes; NA where unreadable.
slurm_megabytes <- function(x) {
  number <- suppressWarnings(as.numeric(sub("[KMGTP]$", "", x)))
  scale <- c(K = 2^-10, M = 1, G = 2^10, T = 2^20, P = 2^30)[
    ifelse(grepl("[KMGTP]$", x), substring(x, nchar(x)), "M")]
  unname(number * scale)
}

# Pending reasons that no wait clears: the request is beyond what the partition, the account or
# the QOS allows, or what the job waits for never comes. (A "Resources" wait clears, unless the
# request is beyond every node of the partition: see pending_never_starts().)
never_clearing_reasons <- c(
  PartitionConfig = "the request (CPUs, memory, time or nodes) is beyond what the partition's configuration allows",
  PartitionTimeLimit = "the time limit asked for is beyond the partition's",
  BadConstraints = "the job's constraints cannot be satisfied",
  InvalidAccount = "the job's account is invalid",
  InvalidQOS = "the job's QOS is invalid",
  DependencyNeverSatisfied = "the job waits for a job that will never end well")

# Why a pending job (a row of the queue listing) can never start, or NULL while it may.
pending_never_starts <- function(job, largest_node) {
  reason <- sub("[ ,].*$", "", job$reason)
  if (reason %in% names(never_clearing_reasons)) {
    return(paste0(reason, ": ", never_clearing_reasons[[reason]]))
  }
  if (grepl("^(QOS|Assoc)Max.*PerJob", reason)) {
    return(paste0(reason, ": the request is beyond a limit per job of the account or QOS"))
  }
  if (reason == "Resources") {
    node <- largest_node(job$partition)
    if (is.null(node)) return(NULL)
    if (!is.na(job$cpus) && job$cpus > node$cpus) {
      return(sprintf("Resources: it asks for %g CPUs on one node; the largest node of partition %s has %g",
                     job$cpus, job$partition, node$cpus))
    }
    if (!is.na(job$memory_mb) && job$memory_mb > node$memory_mb) {
      return(sprintf("Resources: it asks for %g MB on one node; the largest node of partition %s has %g MB",
                     job$memory_mb, job$partition, node$memory_mb))
    }
  }
  NULL
}

# The jobs of audit_graphs(), one future each, in order. A job's value is collected once: an error
# of its future (a worker or a cluster job that ended without a result) fails that job alone, and
# no job is run twice.
run_jobs <- function(tasks, run) {
  # A job that dies on a cluster is reported with the end of its log: enough lines to see why.
  old <- options(future.batchtools.expiration.tail = 10L)
  on.exit(options(old))
  if (inherits(future::plan("next"), "batchtools")) return(run_batch_jobs(tasks, run))
  launch <- function(task) {
    tryCatch(launch_job(task, run),
             error = function(e) structure(list(error = e), class = "job_not_launched"))
  }
  collect <- function(f) {
    if (inherits(f, "job_not_launched")) return(f)
    collect_job(f)
  }
  results <- lapply(lapply(tasks, launch), collect)
  # On persistent workers (multisession, cluster), a future that could not be launched never
  # reached its worker, which had died under an earlier job: that job has not run. Once every
  # launched job is collected, setting the plan anew replaces the dead workers, and those jobs
  # get their one run.
  waiting <- which(vapply(results, inherits, logical(1), "job_not_launched"))
  if (length(waiting) && inherits(future::plan("next"), "cluster")) {
    strategies <- future::plan("list")
    future::plan(future::sequential)
    future::plan(strategies)
    results[waiting] <- lapply(lapply(tasks[waiting], launch), collect)
  }
  lapply(results, function(r) if (inherits(r, "job_not_launched")) failed_job(r$error) else r)
}

failed_job <- function(e) {
  message <- if (is.character(e)) e else conditionMessage(e)
  list(result = NULL, error = trimws(message), seconds = NA_real_)
}

launch_job <- function(task, run) {
  future::future(run(task), seed = NULL, label = basename(task$gfa))
}

collect_job <- function(f) tryCatch(future::value(f), error = failed_job)

# The jobs on a batch scheduler (future.batchtools). Rather than wait on one job at a time, every
# round looks at all the jobs in the queue, so that a job that can never start fails at once with
# the scheduler's reason, and what the others wait for is shown while they wait. Their registries
# live in one folder of this call, under the plan's `registry_dir` or the temporary folder, which
# goes when the call ends. However the call ends (an error, an interrupt), a job it submitted and
# did not collect is cancelled: nobody would read its result.
run_batch_jobs <- function(tasks, run, poll_seconds = 1) {
  strategy <- future::plan("next")
  root <- tempfile("loomwise-jobs-", tmpdir = attr(strategy, "loomwise_registry_dir") %||% tempdir())
  dir.create(root, recursive = TRUE)
  # The registries are removed with `root`: each future's own removal would only warn about the
  # registries of failed jobs that it keeps outside an interactive session.
  old <- options(future.cache.path = root, future.delete = TRUE)
  n <- length(tasks)
  labels <- vapply(tasks, function(task) basename(task$gfa), "")
  futures <- vector("list", n)
  results <- vector("list", n)
  state <- rep("waiting", n)
  on.exit(suspendInterrupts({
    try(cancel_batch_jobs(futures[state == "submitted"], labels[state == "submitted"]))
    options(old)
    unlink(root, recursive = TRUE)
  }))
  workers <- future::nbrOfWorkers()
  refused <- NULL
  shown <- ""
  reasons <- rep(NA_character_, n)
  largest_node <- NULL
  repeat {
    # Launch while there is room: a launch beyond `workers` would wait inside the future
    # package, where a job that can never start is not seen.
    for (i in which(state == "waiting")) {
      if (sum(state == "submitted") >= workers) break
      if (!is.null(refused)) {
        # Every job asks the scheduler for the same: one refused is all refused.
        results[[i]] <- failed_job(sprintf(
          "not submitted: the submission of %s failed, and this job asks for the same (its error says why)",
          refused))
        state[i] <- "done"
        next
      }
      f <- tryCatch(launch_job(tasks[[i]], run), error = identity)
      if (inherits(f, "error")) {
        results[[i]] <- failed_job(submission_error(f))
        state[i] <- "done"
        refused <- labels[i]
      } else {
        futures[[i]] <- f
        state[i] <- "submitted"
      }
    }
    open <- which(state == "submitted")
    if (!length(open)) {
      if (!any(state == "waiting")) break
      next
    }
    functions <- futures[[open[1]]]$config$reg$cluster.functions
    watch <- is.function(functions$queue)
    if (watch && is.null(largest_node)) {
      # The nodes of a partition are looked up once a call, not once a waiting job a round.
      nodes <- list()
      largest_node <- function(partition) {
        if (is.null(nodes[[partition]])) nodes[[partition]] <<- list(functions$largest_node(partition))
        nodes[[partition]][[1]]
      }
    }
    if (watch) functions$round(TRUE)
    ended <- vapply(futures[open], batch_job_ended, logical(1))
    queue <- if (watch) tryCatch(functions$queue(), error = function(e) NULL)
    if (watch) functions$round(FALSE)
    for (i in open[ended]) {
      results[[i]] <- collect_job(futures[[i]])
      state[i] <- "done"
    }
    open <- open[!ended]
    if (!is.null(queue) && length(open)) {
      ids <- vapply(futures[open], batch_job_id, "")
      pending <- queue[queue$state == "PD" & queue$id %in% ids, , drop = FALSE]
      waits <- character()
      for (i in open) {
        job <- pending[pending$id == batch_job_id(futures[[i]]), , drop = FALSE]
        if (!nrow(job)) next
        why <- pending_never_starts(job[1, ], largest_node)
        if (is.null(why)) {
          # A reason is shown once two rounds saw it: a job that starts at the next
          # scheduling pass is no wait worth a word.
          if (!job$reason[1] %in% c("", "None") && identical(reasons[i], job$reason[1])) {
            waits <- c(waits, sprintf("%s (%s)", labels[i], job$reason[1]))
          }
          reasons[i] <- job$reason[1]
          next
        }
        cancel_batch_jobs(futures[i], labels[i], quiet = TRUE)
        results[[i]] <- failed_job(sprintf(
          "never started: SLURM job %s was pending for a reason that cannot clear, %s; it was cancelled",
          job$id[1], why))
        state[i] <- "done"
      }
      text <- paste(waits, collapse = ", ")
      if (!identical(text, shown) && length(waits)) {
        cli::cli_inform("{length(waits)} job{?s} pending in the queue: {text}",
                        class = "loomwise_message")
      }
      shown <- text
    }
    if (any(state == "submitted")) Sys.sleep(poll_seconds)
  }
  results
}

# Whether a batch job has ended (with a result, an error, or gone from the queue without one);
# its value then says which.
batch_job_ended <- function(f) {
  status <- tryCatch(batchtools::getStatus(ids = f$config$jobid, reg = f$config$reg),
                     error = function(e) NULL)
  is.null(status) || status$done + status$error + status$expired > 0
}

batch_job_id <- function(f) {
  reg <- f$config$reg
  id <- f$config$jobid$job.id
  if (!inherits(reg, "Registry") || is.null(id)) return(NA_character_)
  as.character(reg$status$batch.id[match(id, reg$status$job.id)])
}

# Cancels the scheduler's jobs of futures that were submitted and not collected: with one
# `scancel` on SLURM, else job by job through batchtools. Interrupts wait until it is done, as
# the command line repeats an interrupt while R runs on.
cancel_batch_jobs <- function(futures, labels, quiet = FALSE) {
  ids <- vapply(futures, batch_job_id, "")
  keep <- !is.na(ids)
  if (!any(keep)) return(invisible(character()))
  suspendInterrupts({
    reg <- futures[[which(keep)[1]]]$config$reg
    if (is.function(reg$cluster.functions$cancel)) {
      try(reg$cluster.functions$cancel(ids[keep]), silent = TRUE)
    } else {
      for (k in which(keep)) {
        f <- futures[[k]]
        try(f$config$reg$cluster.functions$killJob(f$config$reg, ids[k]), silent = TRUE)
      }
    }
  })
  # A cancelled job has no result to wait for: given an empty one, its future no longer holds
  # one of the plan's workers, which a later call would otherwise wait on for ever.
  for (f in futures[keep]) {
    f$result <- future::FutureResult()
    f$state <- "finished"
  }
  if (!quiet) {
    cancelled <- labels[keep]
    cli::cli_inform("cancelled {length(cancelled)} submitted job{?s}: {cancelled}",
                    class = "loomwise_message")
  }
  invisible(ids[keep])
}

# A refused submission in one line: the scheduler's own words, without the future package's
# troubleshooting block (the resources asked for are the plan's, the same for every job).
submission_error <- function(e) {
  message <- conditionMessage(e)
  from_scheduler <- grepl("The reason was: ", message, fixed = TRUE)
  message <- sub("\\s*TROUBLESHOOTING INFORMATION:.*$", "", message)
  message <- sub("^.*The reason was: ", "", message)
  output <- regmatches(message, regexec("Output: '(.*)'\\s*$", message))[[1]]
  if (length(output) == 2L) message <- output[2]
  lines <- trimws(strsplit(message, "\n", fixed = TRUE)[[1]])
  paste0(if (from_scheduler) "not submitted: the scheduler refused the job: " else "not submitted: ",
         paste(lines[nzchar(lines)], collapse = "; "))
}
