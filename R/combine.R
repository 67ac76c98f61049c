#' Combine the results of graphs audited apart
#'
#' A workflow manager (Nextflow, Snakemake, a SLURM array job) audits one graph
#' per task, each with `scope = "graph"` (`--scope graph`), and writes each
#' result as JSON ([write_audit()] with `format = "json"`, or `--json`).
#' `combine_audits()` gathers those results into what [audit_graphs()] gives
#' for the same graphs in one call: the per-graph `jobs` table, the `combined`
#' verdict per identifier, print, plot and tables, and on the command line
#' (`loomwise-audit --combine FILE.json ...`) the same exit status.
#'
#' The results must come from the same sources: the same files with the same
#' naming, in the same order, and the same source records with the same
#' lengths and, where two results hashed a record, the same digest. Results
#' that differ are refused with an error that says which results and what
#' differs (a file, a record's length or digest, a record one result has and
#' the other lacks).
#'
#' A source record that no given graph embeds is judged by `complete`. With
#' `complete = FALSE` (the default) the results are part of a set, the other
#' graphs audited elsewhere or later: such a record is listed in
#' `not_in_graphs` and is no failure, so a subset of chromosomes that all
#' match passes. With `complete = TRUE` the graphs are the whole set: such a
#' record is `MISSING_PATH`, as [audit_graphs()] has it, and the `combined`
#' table is the one [audit_graphs()] gives for these graphs.
#'
#' @param x A list of results of [audit_graph()], or a character vector (or
#'   list) of paths of their JSON, or a mix of both. Each result must be
#'   audited with `scope = "graph"`; an invalid result is taken as the
#'   invalid job it was.
#' @param complete `TRUE` when the results are the whole set of graphs, so
#'   that a source record none of them embeds is a missing path; `FALSE` to
#'   list such records as not in these graphs.
#' @return An object of class `loomwise_audits`, as [audit_graphs()] returns,
#'   whose `jobs$graph` is the path of each result's graph (its `seconds` the
#'   time of the audit's stages) and which has `complete`; when `complete` is
#'   `FALSE`, also `not_in_graphs`, the source records that no given graph
#'   embeds (`identifier`, `source_index`, `source_length`).
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(fasta_source(file.path(dir, "example_A.fa"), sample = "A", haplotype = 1),
#'          fasta_source(file.path(dir, "example_B.fa.gz")))
#' # Each task of a pipeline writes its graph's result as JSON ...
#' json <- tempfile(fileext = ".json")
#' write_audit(audit_graph(file.path(dir, "example.gfa"), src, scope = "graph"), json,
#'             format = "json")
#' # ... and one last task gathers them.
#' audits <- combine_audits(json)
#' audits
#' audits$not_in_graphs
#' combine_audits(json, complete = TRUE)$combined
#' unlink(json)
#' @export
combine_audits <- function(x, complete = FALSE) {
  check_flag(complete)
  if (inherits(x, "loomwise_audit")) x <- list(x)
  if (is.character(x)) x <- as.list(x)
  if (!is.list(x) || !length(x)) {
    loomwise_abort("{.arg x} must be a list of results of audit_graph() or paths of their JSON.",
                   "argument")
  }
  call <- environment()
  labels <- character(length(x))
  audits <- lapply(seq_along(x), function(i) {
    item <- x[[i]]
    if (is.character(item) && length(item) == 1L && !is.na(item)) {
      labels[i] <<- item
      return(read_audit_json(item, call = call))
    }
    if (!inherits(item, "loomwise_audit")) {
      loomwise_abort(c("Element {i} of {.arg x} is neither a result of audit_graph() nor the path of one's JSON.",
                       "i" = "It is {.obj_type_friendly {item}}."), "argument", call = call)
    }
    labels[i] <<- item$run$gfa %||% sprintf("result %d", i)
    item
  })
  for (i in seq_along(audits)) {
    r <- audits[[i]]
    if (completed_audit(r) && !identical(r$scope, "graph")) {
      label <- labels[i]
      loomwise_abort(c("{.file {label}} was audited with scope {.val sources}: it judges every source record, whatever its graph embeds.",
                       "i" = "Audit each graph with {.code scope = \"graph\"} ({.code --scope graph}) to combine them."),
                     "input")
    }
  }
  check_same_sources(audits, labels, call = environment())
  results <- lapply(audits, function(r) {
    list(result = r, error = NA_character_,
         seconds = sum(as.numeric(unlist(r$run$seconds)), na.rm = TRUE))
  })
  graphs <- vapply(audits, function(r) as.character(r$run$gfa %||% NA_character_), character(1))
  gather_audits(graphs, results, complete = complete)
}

# The results were made from the same sources: the same files named alike, and the same records
# with the same lengths and digests. Under the scope "graph" every result lists every source
# record, in its outcomes (embedded) or in not_in_graph, so the records can be compared whole.
check_same_sources <- function(audits, labels, call = rlang::caller_env()) {
  naming <- c("path", "mode", "sample", "haplotype", "prefix")
  key <- function(r) {
    s <- r$run$sources
    if (is.null(s)) return(character())
    do.call(paste, c(unname(as.list(s[intersect(naming, names(s))])), sep = "\t"))
  }
  first <- labels[1]
  reference <- key(audits[[1]])
  for (i in seq_along(audits)[-1]) {
    keys <- key(audits[[i]])
    if (identical(keys, reference)) next
    other <- labels[i]
    if (length(keys) != length(reference)) {
      n <- length(keys)
      m <- length(reference)
      loomwise_abort(c("Cannot combine results audited against different sources.",
                       "x" = "{.file {other}} read {n} source file{?s}, {.file {first}} {m}."),
                     "input", call = call)
    }
    k <- which(keys != reference)[1]
    a <- audits[[1]]$run$sources[k, , drop = FALSE]
    b <- audits[[i]]$run$sources[k, , drop = FALSE]
    if (!identical(a$path, b$path)) {
      pa <- a$path
      pb <- b$path
      loomwise_abort(c("Cannot combine results audited against different sources.",
                       "x" = "Source {k} is {.file {pb}} in {.file {other}} but {.file {pa}} in {.file {first}}."),
                     "input", call = call)
    }
    na <- naming_text(a)
    nb <- naming_text(b)
    path <- a$path
    loomwise_abort(c("Cannot combine results audited against differently named sources.",
                     "x" = "{.file {path}} is named {nb} in {.file {other}}, {na} in {.file {first}}."),
                   "input", call = call)
  }
  records <- lapply(audits, known_records)
  done <- which(!vapply(records, is.null, logical(1)))
  if (length(done) < 2L) return(invisible())
  base <- done[1]
  ref <- records[[base]]
  for (i in done[-1]) {
    rec <- records[[i]]
    at <- match(ref$identifier, rec$identifier)
    problem <- NULL
    if (anyNA(at) || nrow(rec) != nrow(ref)) {
      only_ref <- setdiff(ref$identifier, rec$identifier)
      if (length(only_ref)) {
        problem <- list(id = only_ref[1], has = labels[base], lacks = labels[i])
      } else {
        problem <- list(id = setdiff(rec$identifier, ref$identifier)[1], has = labels[i],
                        lacks = labels[base])
      }
      id <- problem$id
      has <- problem$has
      lacks <- problem$lacks
      loomwise_abort(c("Cannot combine results audited against different sources.",
                       "x" = "Source record {.val {id}} is in the sources of {.file {has}}, not of {.file {lacks}}."),
                     "input", call = call)
    }
    long <- which(ref$source_length != rec$source_length[at])
    if (length(long)) {
      j <- long[1]
      id <- ref$identifier[j]
      la <- ref$source_length[j]
      lb <- rec$source_length[at[j]]
      other <- labels[i]
      first <- labels[base]
      loomwise_abort(c("Cannot combine results audited against different sources.",
                       "x" = "Source record {.val {id}} is {lb} bases long in {.file {other}}, {la} in {.file {first}}."),
                     "input", call = call)
    }
    digests <- which(!is.na(ref$sha256) & !is.na(rec$sha256[at]) & ref$sha256 != rec$sha256[at])
    if (length(digests)) {
      id <- ref$identifier[digests[1]]
      other <- labels[i]
      first <- labels[base]
      loomwise_abort(c("Cannot combine results audited against different sources.",
                       "x" = "Source record {.val {id}} has another SHA-256 in {.file {other}} than in {.file {first}}: its sequence changed between the audits."),
                     "input", call = call)
    }
    # Digests known to this result only are compared with the later results too.
    fill <- is.na(ref$sha256) & !is.na(rec$sha256[at])
    ref$sha256[fill] <- rec$sha256[at][fill]
  }
  invisible()
}

# "mode pansn, sample HG1, haplotype 1": a source's naming as the run record lists it.
naming_text <- function(s) {
  switch(s$mode,
         pansn = sprintf("mode pansn, sample %s, haplotype %s", s$sample, s$haplotype),
         prefix = sprintf("mode prefix, prefix %s", s$prefix),
         sprintf("mode %s", s$mode))
}

# Every source record a completed result knows (identifier, source_index, source_length and
# SHA-256, NA when not hashed), or NULL for a result that did not complete.
known_records <- function(r) {
  if (!completed_audit(r)) return(NULL)
  out <- r$outcomes[!is.na(r$outcomes$source_index), , drop = FALSE]
  left <- r$not_in_graph
  if (is.null(left)) left <- data.frame(identifier = character(), source_index = numeric(),
                                        source_length = numeric(), stringsAsFactors = FALSE)
  rbind(data.frame(identifier = out$identifier, source_index = out$source_index,
                   source_length = out$source_length, sha256 = out$source_sha256,
                   stringsAsFactors = FALSE),
        data.frame(identifier = left$identifier, source_index = left$source_index,
                   source_length = left$source_length,
                   sha256 = rep(NA_character_, nrow(left)), stringsAsFactors = FALSE))
}

# A result of audit_graph() from the JSON that write_audit() wrote: its texts decoded back to
# their bytes and its tables typed as the engine types them.
read_audit_json <- function(path, call = rlang::caller_env()) {
  if (!requireNamespace("jsonlite", quietly = TRUE)) {
    loomwise_abort("Reading JSON results needs the {.pkg jsonlite} package.", "run", call = call)
  }
  if (!file.exists(path) || dir.exists(path)) {
    loomwise_abort("JSON result not found: {.file {path}}.", "input", call = call)
  }
  value <- tryCatch(jsonlite::fromJSON(path, simplifyVector = FALSE), error = function(e) {
    why <- conditionMessage(e)
    loomwise_abort(c("Cannot read {.file {path}} as JSON.", "x" = "{why}"), "input", call = call)
  })
  if (!is.list(value) || is.null(names(value)) || !is.character(value$state) ||
      is.null(value$run) || !is.null(value$jobs)) {
    loomwise_abort(c("{.file {path}} is not the JSON result of one graph's audit.",
                     "i" = "Give the files that {.code --json} or {.code write_audit(format = \"json\")} wrote for each graph."),
                   "input", call = call)
  }
  # The tables, the bulk of the file, are decoded column by column once typed.
  tables <- c("outcomes", "not_in_graph", "differences", "traversal_spans", "naming_hints")
  value[setdiff(names(value), tables)] <- json_untexts(value[setdiff(names(value), tables)])
  r <- list(state = value$state)
  if (identical(value$state, "completed")) {
    r$outcomes <- json_frame(value$outcomes, empty_outcomes())
    r$summary <- lapply(value$summary, as.numeric)
    statistics <- value$statistics
    r$statistics <- if (is.null(statistics$global)) list() else statistics
    r$telemetry <- lapply(value$telemetry, as.numeric)
    provenance <- value$native_provenance
    provenance$fasta_compressions <- as.character(unlist(provenance$fasta_compressions))
    r$native_provenance <- provenance
  }
  r$diagnostics <- lapply(value$diagnostics, json_diagnostic)
  if (identical(value$state, "completed")) {
    if (!is.null(value$not_in_graph)) {
      r$not_in_graph <- json_frame(value$not_in_graph, data.frame(
        identifier = character(), source_index = numeric(), source_length = numeric(),
        stringsAsFactors = FALSE))
    }
    if (!is.null(value$source_reads)) {
      r$source_reads <- vapply(value$source_reads, function(s) s %||% NA_character_, "")
    }
    if (!is.null(value$differences)) {
      r$differences <- json_frame(value$differences, empty_differences())
    }
    if (!is.null(value$traversal_spans)) {
      r$traversal_spans <- json_frame(value$traversal_spans, empty_traversal_spans())
    }
  }
  run <- value$run
  # Decoded with the rest of the run record already.
  run$sources <- json_frame(run$sources, data.frame(
    path = character(), mode = character(), sample = character(), haplotype = character(),
    prefix = character(), stringsAsFactors = FALSE), decode = FALSE)
  run$seconds <- lapply(run$seconds, function(s) if (is.null(s)) NA_real_ else as.numeric(s))
  r$run <- run
  if (!is.null(value$scope)) r$scope <- value$scope
  structure(r, class = "loomwise_audit")
}

# A table written one object per row, read back with the columns and types of `template`
# (null is NA), its texts decoded unless they were already.
json_frame <- function(rows, template, decode = TRUE) {
  columns <- lapply(names(template), function(name) {
    kind <- template[[name]]
    na <- kind[NA_integer_]
    values <- lapply(rows, function(row) row[[name]] %||% na)
    if (!length(values)) return(kind)
    if (is.character(kind)) {
      texts <- as.character(unlist(values))
      if (decode) json_untexts(texts) else texts
    } else if (is.logical(kind)) {
      as.logical(unlist(values))
    } else as.numeric(unlist(values))
  })
  names(columns) <- names(template)
  as.data.frame(columns, stringsAsFactors = FALSE, optional = TRUE)
}

# One diagnostic as the engine gives it: absent values are NA.
json_diagnostic <- function(d) {
  for (field in c("category", "code", "message", "path", "identifier", "symbol")) {
    d[[field]] <- d[[field]] %||% NA_character_
  }
  for (field in c("line", "position")) d[[field]] <- as.numeric(d[[field]] %||% NA_real_)
  d
}

# The reverse of json_texts(): every text of `value` with its %XX written back as bytes.
json_untexts <- function(value) {
  if (is.character(value)) {
    coded <- !is.na(value) & grepl("%", value, fixed = TRUE)
    value[coded] <- vapply(value[coded], utils::URLdecode, character(1), USE.NAMES = FALSE)
    return(value)
  }
  if (is.list(value)) value[] <- lapply(value, json_untexts)
  value
}
