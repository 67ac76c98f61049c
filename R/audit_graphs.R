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
#' wrap the call in `progressr::with_progress()` to see it. It moves as each
#' job ends, by the job's share of the bytes of all the graph files, so that a
#' big graph is a big step.
#'
#' Each job keeps `threads` threads busy (from two on, the R thread among them;
#' see [audit_graph()]) plus, while the graph is read, one that decompresses
#' it (`threads` for a BGZF graph), and under `"comprehensive"` one alignment
#' thread; it holds at most `memory_bytes` of sequence at once on top of the
#' graph's segment index and the traversal records (a few hundred bytes per
#' segment and record); its temporary files go to `temp_dir` on the machine
#' that runs the job. On a cluster, ask for `threads + 1` cores and for memory
#' well above `memory_bytes` per job, and run no more jobs on one machine at a
#' time than its cores and memory hold.
#'
#' The arguments in `...` are checked before any job starts, so a mistyped
#' name or a bad value stops the call at once. So are the files of every job,
#' under every plan: a graph, sample sheet or FASTA file that is missing, a
#' folder or unreadable, and a sheet that cannot be read, stop the call before
#' any job is submitted, with one error (class `loomwise_error_input`) that
#' lists every problem with its job row. A job that fails (an unusable source,
#' a temporary folder missing on its machine, a worker or a cluster job that
#' dies, a cluster job that can never start) is a row of `jobs` with its error
#' message (for a cluster job that ended without a result, the last lines of
#' its log); the other jobs' results are kept, and no job is run twice. If the
#' call is interrupted or fails, the cluster jobs it submitted and that had not
#' ended are cancelled (see [slurm_plan()]).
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
#'       failed job);}
#'     \item{`complete`}{`TRUE`: the jobs are the whole set of graphs (see
#'       [combine_audits()] for results of a part of the set).}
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
  check_job_inputs(jobs)
  args$scope <- "graph"
  tasks <- lapply(seq_len(nrow(jobs)), function(i) {
    list(gfa = jobs$gfa[i], sources = if ("sources" %in% names(jobs)) jobs$sources[[i]],
         sheet = if ("sheet" %in% names(jobs)) jobs$sheet[i])
  })
  # The bar moves by each graph's share of the bytes of all graphs, which follows their bases: a
  # big graph is a big step, not one of many equal ones.
  weights <- graph_weights(jobs$gfa)
  for (i in seq_along(tasks)) tasks[[i]]$weight <- weights[i]
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = sum(weights))
  } else {
    function(...) invisible()
  }
  run <- function(task) {
    value <- run_audit_job(task, args)
    progress(message = basename(task$gfa), amount = task$weight)
    value
  }
  results <- run_jobs(tasks, run)
  gather_audits(jobs$gfa, results, complete = TRUE)
}

# The size of each graph file, as the weight of its job; a graph whose size is unknown (absent,
# a pipe) weighs as the others do on average, and none weighs nothing.
graph_weights <- function(paths) {
  sizes <- suppressWarnings(file.size(paths))
  sizes[!is.finite(sizes) | sizes <= 0] <- NA
  fill <- if (all(is.na(sizes))) 1 else mean(sizes, na.rm = TRUE)
  sizes[is.na(sizes)] <- fill
  pmax(sizes, 1)
}

check_jobs <- function(jobs, call = rlang::caller_env()) {
  refuse <- function(message) {
    loomwise_abort(message, "argument", call = call, .envir = parent.frame())
  }
  if (!is.data.frame(jobs) || !"gfa" %in% names(jobs)) {
    refuse("{.arg jobs} must be a data frame with a {.code gfa} column.")
  }
  if (!xor("sources" %in% names(jobs), "sheet" %in% names(jobs))) {
    refuse(c(paste("{.arg jobs} must have either a {.code sources} list column or a",
                   "{.code sheet} column."),
             "i" = "Give each job its sources (from fasta_source()) or its sheet's path."))
  }
  if ("sources" %in% names(jobs) && !is.list(jobs$sources)) {
    refuse("{.code jobs$sources} must be a list column.")
  }
  if (!nrow(jobs)) refuse("{.arg jobs} has no rows: there is no graph to audit.")
  jobs$gfa <- as.character(jobs$gfa)
  if ("sheet" %in% names(jobs)) jobs$sheet <- as.character(jobs$sheet)
  if (anyNA(jobs$gfa) || (!is.null(jobs$sheet) && anyNA(jobs$sheet))) {
    refuse("{.arg jobs} has a missing {.code gfa} or {.code sheet}.")
  }
  jobs
}

# The files of every job, checked before any job is submitted: a missing graph, sheet or FASTA
# would otherwise be found inside its job, after every job went to the queue. One error lists
# every problem with its job row. Only the files are looked at (a graph is not read, so a pipe
# stays unopened); what a sheet's other columns or a source's naming say is checked by reading
# the sheet, which is small. A sheet shared by many jobs is read once.
check_job_inputs <- function(jobs, call = rlang::caller_env()) {
  rows <- integer()
  problems <- character()
  add <- function(row, problem) {
    rows <<- c(rows, row)
    problems <<- c(problems, problem)
  }
  file_problem <- function(path, what) {
    if (!file.exists(path)) return(paste(what, "file not found"))
    if (dir.exists(path)) return(paste(what, "path is a folder, not a file"))
    if (file.access(path, 4L) != 0L) return(paste(what, "file cannot be read"))
    NULL
  }
  fasta_problems <- function(row, sources) {
    paths <- unlist(lapply(sources, function(s) if (is.list(s) && is.character(s$path)) s$path))
    for (path in paths) {
      problem <- file_problem(path, "FASTA")
      if (!is.null(problem)) add(row, paste0(problem, ": ", path))
    }
  }
  sheets <- list()
  for (row in seq_len(nrow(jobs))) {
    problem <- file_problem(jobs$gfa[row], "GFA")
    if (!is.null(problem)) add(row, paste0(problem, ": ", jobs$gfa[row]))
    if ("sheet" %in% names(jobs)) {
      sheet <- jobs$sheet[row]
      if (is.null(sheets[[sheet]])) {
        problem <- file_problem(sheet, "Sample sheet")
        sheets[[sheet]] <- if (!is.null(problem)) {
          paste0(problem, ": ", sheet)
        } else {
          tryCatch(read_source_sheet(sheet), error = function(e) conditionMessage(e))
        }
      }
      if (is.character(sheets[[sheet]])) add(row, sheets[[sheet]]) else fasta_problems(row, sheets[[sheet]])
    } else {
      # Paths are checked as paths, a table is read as a sheet is; anything else is for
      # audit_graph() to refuse in the job.
      sources <- jobs$sources[[row]]
      if (is.character(sources)) sources <- lapply(sources, function(path) list(path = path))
      if (is.data.frame(sources)) {
        sources <- tryCatch(read_source_sheet(sources), error = function(e) conditionMessage(e))
      }
      if (is.character(sources)) add(row, sources) else if (is.list(sources)) fasta_problems(row, sources)
    }
  }
  if (!length(problems)) return(invisible(jobs))
  # A problem of a sheet that many jobs share is one problem, with all their rows.
  problems <- gsub("[\r\n]+\\s*", " ", problems, perl = TRUE)
  rows <- split(rows, factor(problems, levels = unique(problems)))
  problems <- names(rows)
  bullets <- stats::setNames(sprintf("%s {rows[[%d]]}: {problems[%d]}",
                                     ifelse(lengths(rows) > 1L, "jobs", "job"),
                                     seq_along(rows), seq_along(rows)), rep("x", length(rows)))
  loomwise_abort(c("{length(problems)} problem{?s} with the jobs' files; no job was run:",
                   bullets), "input", call = call)
}

# The arguments every job passes on to audit_graph(), checked before any job starts: a mistyped
# name or a bad value fails the call, not every job.
check_job_arguments <- function(args, call = rlang::caller_env()) {
  refuse <- function(message) {
    loomwise_abort(message, "argument", call = call, .envir = parent.frame())
  }
  allowed <- setdiff(names(formals(audit_graph)), c("gfa", "sources", "progress"))
  given <- names(args)
  if (length(args) && (is.null(given) || any(!nzchar(given)))) {
    refuse(c("the arguments of audit_graphs() after {.arg jobs} must be named.",
             "i" = "They are {.arg {allowed}}."))
  }
  unknown <- setdiff(given, allowed)
  if (length(unknown)) {
    refuse(c("unknown argument{?s} of audit_graphs(): {.arg {unknown}}.",
             "i" = "The arguments for every job are {.arg {allowed}}."))
  }
  if (anyDuplicated(given)) {
    twice <- given[anyDuplicated(given)]
    refuse("audit_graphs() was given {.arg {twice}} twice.")
  }
  if (!is.null(args$scope) && !identical(args$scope, "graph")) {
    refuse(paste("{.arg scope} of audit_graphs() is always {.val graph}: each job compares only",
                 "the records its graph embeds, and the {.code combined} table decides across",
                 "graphs."))
  }
  do.call(check_audit_settings, args[setdiff(names(args), "scope")])
  args
}

# One job, as run on a worker: errors become the job's error message, never the batch's.
run_audit_job <- function(task, args) {
  start <- Sys.time()
  outcome <- tryCatch({
    sources <- if (is.null(task$sheet)) task$sources else read_source_sheet(task$sheet)
    list(result = do.call(audit_graph, c(list(gfa = task$gfa, sources = sources), args)),
         error = NA_character_)
  }, error = function(e) list(result = NULL, error = condition_text(e)))
  outcome$seconds <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  outcome
}

status_names <- c(identical = "IDENTICAL", divergent = "DIVERGENT",
                  missing_path = "MISSING_PATH", missing_source = "MISSING_SOURCE")

# The loomwise_audits object of the results of many graphs: `results` holds, per graph, the
# result (NULL when the job failed), its error message and its seconds. With `complete`, the
# graphs are the whole set: a source record that none embeds is missing from the set. Without
# it, they are part of a set whose other graphs were audited elsewhere: such a record is listed
# in `not_in_graphs`, not judged.
gather_audits <- function(graphs, results, complete = TRUE) {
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
  combined <- combine_outcomes(outcomes, audits, complete)
  structure(c(list(jobs = jobs, outcomes = outcomes, combined = combined$combined),
              if (!complete) list(not_in_graphs = combined$not_in_graphs),
              list(results = audits, complete = complete)),
            class = "loomwise_audits")
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Texts to sort by their bytes: identifiers and paths are bytes, which need not be text of the
# session's encoding (the radix sort refuses such text unless told it is bytes).
byte_keys <- function(x) {
  Encoding(x) <- "bytes"
  x
}

completed_audit <- function(r) !is.null(r) && identical(r$state, "completed")

# Across graphs, an identifier is what the graphs that embed it say, one row per embedding
# graph. A source record that no graph embeds (MISSING_PATH under the scope "sources", listed as
# not in the graph under the scope "graph") is MISSING_PATH once, with graph NA, or UNKNOWN when
# some graph did not complete and so might have embedded it. Unless the graphs are `complete`,
# such records are only listed (`not_in_graphs`: identifier, source_index, source_length): the
# graph that embeds them may be one audited elsewhere.
combine_outcomes <- function(outcomes, audits, complete = TRUE) {
  # A graph audited twice (the same job on two rows) says the same thing twice: once is enough.
  embedded <- unique(outcomes[outcomes$status != "MISSING_PATH", c("identifier", "status", "graph")])
  done <- vapply(audits, completed_audit, logical(1))
  left_out <- unlist(lapply(audits[done], function(r) r$not_in_graph$identifier))
  loose <- setdiff(unique(c(outcomes$identifier[outcomes$status == "MISSING_PATH"], left_out)),
                   embedded$identifier)
  status <- if (all(done)) "MISSING_PATH" else "UNKNOWN"
  order_rows <- function(t) {
    t <- t[order(byte_keys(t$identifier), byte_keys(t$graph), method = "radix"), , drop = FALSE]
    rownames(t) <- NULL
    t
  }
  if (!complete) {
    lengths <- loose_lengths(list(results = audits), loose)
    left <- data.frame(identifier = loose, lengths, stringsAsFactors = FALSE)
    left <- left[order(byte_keys(left$identifier), method = "radix"), , drop = FALSE]
    rownames(left) <- NULL
    return(list(combined = order_rows(embedded), not_in_graphs = left))
  }
  combined <- rbind(embedded, data.frame(identifier = loose,
                                         status = rep(status, length(loose)),
                                         graph = rep(NA_character_, length(loose)),
                                         stringsAsFactors = FALSE))
  list(combined = order_rows(combined))
}
