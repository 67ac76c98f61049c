#' Run the jobs of audit_graphs() on a SLURM cluster
#'
#' `slurm_plan()` makes a [future::plan()] that sends each job of
#' [audit_graphs()] to SLURM as a batch job of its own, through
#' \pkg{future.batchtools}, with the package's template `slurm_template()`.
#' Call it on a machine from which `sbatch` and `squeue` reach the cluster; the
#' jobs find the package and the input files at the same paths as the calling
#' session, and their folder (`.future/` in the working directory) must be on a
#' file system the nodes share.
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
#' The cluster is polled once a second with `squeue`, for the jobs of the user
#' that runs R (the effective user, not the `USER` variable, which a service or
#' a container may leave empty).
#'
#' @param ncpus,memory,walltime,partition The resources of each job (see
#'   Details).
#' @param template The batch script template; `slurm_template()` gives the
#'   package's own, a copy of which can be edited for a site's needs.
#' @param workers The most jobs submitted at once (further jobs wait).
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
                       template = slurm_template(), workers = 100L) {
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
  # A list is a stack of plans to future::plan(), which takes it as it is; a single tweaked
  # strategy written as a call, plan(slurm_plan(...)), would be tweaked again.
  list(future::tweak(future.batchtools::batchtools_custom,
                     cluster.functions = slurm_cluster_functions(template),
                     resources = resources, workers = as.integer(workers)))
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
# jobs from one `squeue` call: two calls could miss a job that starts between them.
slurm_cluster_functions <- function(template, user = Sys.info()[["effective_user"]]) {
  functions <- batchtools::makeClusterFunctionsSlurm(template = template)
  running <- c("R", "S", "CG", "RS", "SI", "SO", "ST")
  queued <- c("PD", "CF", "RF", "RH", "RQ", "SE")
  snapshot <- NULL
  list_jobs <- function() {
    out <- batchtools::runOSCommand(
      "squeue", c(shQuote(paste0("--user=", user)), "--noheader", "--format='%i %t'", "-r",
                  paste0("--states=", paste(c(running, queued), collapse = ","))))
    if (out$exit.code > 0L) {
      said <- paste(out$output, collapse = " ")
      loomwise_abort("squeue failed (exit status {out$exit.code}): {said}", "run", call = NULL)
    }
    fields <- strsplit(trimws(out$output[nzchar(trimws(out$output))]), " +")
    data.frame(id = vapply(fields, `[`, "", 1L), state = vapply(fields, `[`, "", 2L),
               stringsAsFactors = FALSE)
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
  functions
}

# The jobs of audit_graphs(), one future each, in order. A job's value is collected once: an error
# of its future (a worker or a cluster job that ended without a result) fails that job alone, and
# no job is run twice.
run_jobs <- function(tasks, run) {
  failed <- function(e) {
    list(result = NULL, error = trimws(conditionMessage(e)), seconds = NA_real_)
  }
  # A job that dies on a cluster is reported with the end of its log: enough lines to see why.
  old <- options(future.batchtools.expiration.tail = 10L)
  on.exit(options(old))
  launch <- function(task) {
    tryCatch(future::future(run(task), seed = NULL, label = basename(task$gfa)),
             error = function(e) structure(list(error = e), class = "job_not_launched"))
  }
  collect <- function(f) {
    if (inherits(f, "job_not_launched")) return(f)
    tryCatch(future::value(f), error = failed)
  }
  results <- lapply(lapply(tasks, launch), collect)
  # On persistent workers (multisession, cluster), a future that could not be launched never
  # reached its worker, which had died under an earlier job: that job has not run. Once every
  # launched job is collected, setting the plan anew replaces the dead workers, and those jobs
  # get their one run. (A batch job that failed to launch may have reached the scheduler: it is
  # not sent again.)
  waiting <- which(vapply(results, inherits, logical(1), "job_not_launched"))
  if (length(waiting) && inherits(future::plan("next"), "cluster")) {
    strategies <- future::plan("list")
    future::plan(future::sequential)
    future::plan(strategies)
    results[waiting] <- lapply(lapply(tasks[waiting], launch), collect)
  }
  lapply(results, function(r) if (inherits(r, "job_not_launched")) failed(r$error) else r)
}
