#' Audit many graphs at once
#'
#' Audits each graph of `jobs` with [audit_graph()] and puts the results side
#' by side. The typical use is a pangenome built per chromosome: every graph
#' is audited against the same whole-genome assemblies. Each job runs with
#' `scope = "graph"`, so it compares only the records its graph embeds (with
#' indexed sources, see [index_fasta()], it reads only those) and lists the
#' others as not in its graph; the `combined` table then decides across graphs
#' which source records no graph embeds.
#'
#' Each job is a future (see \pkg{future}), so the user's [future::plan()]
#' decides where the jobs run: sequentially (the default), in background R
#' sessions (`plan(multisession, workers = 4)`), on other machines, or on a
#' SLURM cluster with [slurm_plan()], which sends each job to the scheduler
#' with the package's batch script template (other schedulers through
#' \pkg{future.batchtools}). Progress is reported through \pkg{progressr}:
#' wrap the call in `progressr::with_progress()` to see it.
#'
#' Each job keeps `threads` threads busy (from two on, the R thread among them;
#' see [audit_graph()]) plus, while the graph is read, one that decompresses
#' it, and under `"comprehensive"` one alignment thread; it holds at most `memory_bytes` of sequence at once on top of the
#' graph's segment index and the traversal records (a few hundred bytes per
#' segment and record); its temporary files go to `temp_dir` on the machine
#' that runs the job. On a cluster, ask for `threads + 1` cores and for memory
#' well above `memory_bytes` per job, and run no more jobs on one machine at a
#' time than its cores and memory hold.
#'
#' The arguments in `...` are checked before any job starts, so a mistyped
#' name or a bad value stops the call at once. A job that fails (a missing file,
#' an unusable sheet, a worker or a cluster job that dies) is a row of `jobs`
#' with its error message (for a cluster job that ended without a result, the
#' last lines of its log); the other jobs' results are kept, and no job is run
#' twice.
#'
#' @param jobs A data frame with a `gfa` column and either a list column
#'   `sources` (each element anything [audit_graph()] takes as sources) or a
#'   `sheet` column naming sample sheets (see [read_source_sheet()]).
#' @param ... Further arguments for every [audit_graph()] call: `statistics`,
#'   `threads`, `memory_bytes`, `alignment_max_cells`, `temp_dir`,
#'   `path_subranges`, `differences`. `scope` is always `"graph"` (it may be
#'   given as such).
#' @return An object of class `loomwise_audits`, a list with
#'   \describe{
#'     \item{`jobs`}{one row per job: `graph`, `state` (`"completed"`,
#'       `"invalid"` or `"failed"`), the status counts `identical`,
#'       `divergent`, `missing_path` and `missing_source` (`missing_path` is 0:
#'       the jobs audit with scope `"graph"`, and missing paths are decided in
#'       `combined`), `not_in_graph` (the source records the graph does not
#'       embed), `diagnostics` (their number), `seconds` (elapsed) and `error`
#'       (the message of a failed job, else `NA`);}
#'     \item{`outcomes`}{the outcomes of all jobs, with a first column
#'       `graph`;}
#'     \item{`combined`}{one row per identifier and embedding graph, columns
#'       `identifier`, `status`, `graph`: an identifier embedded by one graph
#'       takes that graph's status, one embedded by several has a row for each,
#'       and a source record that no graph embeds is `MISSING_PATH` with `graph`
#'       `NA`, or `UNKNOWN` when a job did not complete (its graph might have
#'       embedded it);}
#'     \item{`results`}{the [audit_graph()] result of each job (`NULL` for a
#'       failed job).}
#'   }
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(fasta_source(file.path(dir, "example_A.fa"), sample = "A", haplotype = 1),
#'          fasta_source(file.path(dir, "example_B.fa.gz")))
#' jobs <- data.frame(gfa = file.path(dir, c("example.gfa", "example_invalid.gfa")))
#' jobs$sources <- list(src, src)
#' audits <- audit_graphs(jobs)
#' audits
#' head(audits$combined)
#' \dontrun{
#' # The same jobs on a SLURM cluster, each a batch job of 2 CPUs, 2 GB and at
#' # most 10 minutes (see ?slurm_plan for the resources and their units).
#' future::plan(slurm_plan(ncpus = 2, memory = "2G", walltime = "00:10:00"))
#' on_slurm <- audit_graphs(jobs, threads = 1)
#' on_slurm
#' future::plan(future::sequential)
#' }
#' @export
audit_graphs <- function(jobs, ...) {
  jobs <- check_jobs(jobs)
  args <- check_job_arguments(list(...))
  args$scope <- "graph"
  tasks <- lapply(seq_len(nrow(jobs)), function(i) {
    list(gfa = jobs$gfa[i], sources = if ("sources" %in% names(jobs)) jobs$sources[[i]],
         sheet = if ("sheet" %in% names(jobs)) jobs$sheet[i])
  })
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(tasks))
  } else {
    function(...) invisible()
  }
  run <- function(task) {
    value <- run_audit_job(task, args)
    progress(message = basename(task$gfa))
    value
  }
  results <- run_jobs(tasks, run)
  combine_audits(jobs$gfa, results)
}

check_jobs <- function(jobs) {
  if (!is.data.frame(jobs) || !"gfa" %in% names(jobs)) {
    stop("`jobs` must be a data frame with a `gfa` column.", call. = FALSE)
  }
  if (!xor("sources" %in% names(jobs), "sheet" %in% names(jobs))) {
    stop("`jobs` must have either a `sources` list column or a `sheet` column.", call. = FALSE)
  }
  if ("sources" %in% names(jobs) && !is.list(jobs$sources)) {
    stop("`jobs$sources` must be a list column.", call. = FALSE)
  }
  if (!nrow(jobs)) stop("`jobs` has no rows: there is no graph to audit.", call. = FALSE)
  jobs$gfa <- as.character(jobs$gfa)
  if ("sheet" %in% names(jobs)) jobs$sheet <- as.character(jobs$sheet)
  if (anyNA(jobs$gfa) || (!is.null(jobs$sheet) && anyNA(jobs$sheet))) {
    stop("`jobs` has a missing `gfa` or `sheet`.", call. = FALSE)
  }
  jobs
}

# The arguments every job passes on to audit_graph(), checked before any job starts: a mistyped
# name or a bad value fails the call, not every job.
check_job_arguments <- function(args) {
  allowed <- setdiff(names(formals(audit_graph)), c("gfa", "sources", "progress"))
  given <- names(args)
  if (length(args) && (is.null(given) || any(!nzchar(given)))) {
    stop("the arguments of audit_graphs() after `jobs` must be named; they are ",
         paste0("`", allowed, "`", collapse = ", "), ".", call. = FALSE)
  }
  unknown <- setdiff(given, allowed)
  if (length(unknown)) {
    stop("unknown argument", if (length(unknown) > 1L) "s", " of audit_graphs(): ",
         paste0("`", unknown, "`", collapse = ", "), "; the arguments for every job are ",
         paste0("`", allowed, "`", collapse = ", "), ".", call. = FALSE)
  }
  if (anyDuplicated(given)) {
    stop("audit_graphs() was given `", given[anyDuplicated(given)], "` twice.", call. = FALSE)
  }
  levels <- eval(formals(audit_graph)$statistics)
  if (!is.null(args$statistics) && !(is.character(args$statistics) &&
                                     length(args$statistics) == 1L &&
                                     args$statistics %in% levels)) {
    stop("`statistics` must be one of ", paste0("\"", levels, "\"", collapse = ", "), ".",
         call. = FALSE)
  }
  if (!is.null(args$scope) && !identical(args$scope, "graph")) {
    stop("`scope` of audit_graphs() is always \"graph\": each job compares only the records ",
         "its graph embeds, and the `combined` table decides across graphs.", call. = FALSE)
  }
  if (!is.null(args$differences)) check_flag(args$differences, "differences")
  do.call(check_audit_settings,
          args[setdiff(names(args), c("statistics", "scope", "differences"))])
  args
}

# One job, as run on a worker: errors become the job's error message, never the batch's.
run_audit_job <- function(task, args) {
  start <- Sys.time()
  outcome <- tryCatch({
    sources <- if (is.null(task$sheet)) task$sources else read_source_sheet(task$sheet)
    list(result = do.call(audit_graph, c(list(gfa = task$gfa, sources = sources), args)),
         error = NA_character_)
  }, error = function(e) list(result = NULL, error = conditionMessage(e)))
  outcome$seconds <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  outcome
}

status_names <- c(identical = "IDENTICAL", divergent = "DIVERGENT",
                  missing_path = "MISSING_PATH", missing_source = "MISSING_SOURCE")

combine_audits <- function(graphs, results) {
  count <- function(r, key) if (identical(r$state, "completed")) r$summary[[key]] else NA_real_
  audits <- lapply(results, `[[`, "result")
  jobs <- data.frame(
    graph = graphs,
    state = vapply(audits, function(r) if (is.null(r)) "failed" else r$state, character(1)),
    stringsAsFactors = FALSE)
  for (key in names(status_names)) {
    jobs[[key]] <- vapply(audits, count, numeric(1), key = key)
  }
  jobs$not_in_graph <- vapply(audits, function(r) {
    if (identical(r$state, "completed")) as.numeric(NROW(r$not_in_graph)) else NA_real_
  }, numeric(1))
  jobs$diagnostics <- vapply(audits, function(r) {
    if (is.null(r)) NA_real_ else as.numeric(length(r$diagnostics))
  }, numeric(1))
  jobs$seconds <- vapply(results, function(r) as.numeric(r$seconds), numeric(1))
  jobs$error <- vapply(results, function(r) as.character(r$error), character(1))

  parts <- lapply(seq_along(audits), function(i) {
    out <- as.data.frame(audits[[i]] %||% structure(list(), class = "loomwise_audit"))
    cbind(graph = rep(graphs[i], nrow(out)), out, stringsAsFactors = FALSE)
  })
  outcomes <- do.call(rbind, c(list(cbind(graph = character(), empty_outcomes(),
                                          stringsAsFactors = FALSE)), parts))
  rownames(outcomes) <- NULL
  structure(list(jobs = jobs, outcomes = outcomes,
                 combined = combine_outcomes(outcomes, audits),
                 results = audits),
            class = "loomwise_audits")
}

`%||%` <- function(a, b) if (is.null(a)) b else a

completed_audit <- function(r) !is.null(r) && identical(r$state, "completed")

# Across graphs, an identifier is what the graphs that embed it say, one row per embedding
# graph. A source record that no graph embeds (MISSING_PATH under the scope "sources", listed as
# not in the graph under the scope "graph") is MISSING_PATH once, with graph NA, or UNKNOWN when
# some graph did not complete and so might have embedded it.
combine_outcomes <- function(outcomes, audits) {
  # A graph audited twice (the same job on two rows) says the same thing twice: once is enough.
  embedded <- unique(outcomes[outcomes$status != "MISSING_PATH", c("identifier", "status", "graph")])
  done <- vapply(audits, completed_audit, logical(1))
  left_out <- unlist(lapply(audits[done], function(r) r$not_in_graph$identifier))
  loose <- setdiff(unique(c(outcomes$identifier[outcomes$status == "MISSING_PATH"], left_out)),
                   embedded$identifier)
  status <- if (all(done)) "MISSING_PATH" else "UNKNOWN"
  combined <- rbind(embedded, data.frame(identifier = loose,
                                         status = rep(status, length(loose)),
                                         graph = rep(NA_character_, length(loose)),
                                         stringsAsFactors = FALSE))
  combined <- combined[order(combined$identifier, combined$graph, method = "radix"), ]
  rownames(combined) <- NULL
  combined
}
