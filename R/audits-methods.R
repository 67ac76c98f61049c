# What many graphs' results show: print(), summary(), plot() and the tables and JSON of
# audit_graphs().

combined_statuses <- c(status_names, unknown = "UNKNOWN")

# print() of many results: the combined counts, and the first difference of each divergent
# identifier, as print() of one result shows it.
combined_lines <- function(x, full) {
  counts <- table(factor(x$combined$status, combined_statuses))
  lines <- sprintf(paste("  across graphs, %s: %d identical, %d divergent,",
                         "%d missing path, %d missing source%s"),
                   identifier_rows(x$combined$identifier), counts[["IDENTICAL"]],
                   counts[["DIVERGENT"]], counts[["MISSING_PATH"]], counts[["MISSING_SOURCE"]],
                   if (counts[["UNKNOWN"]]) {
                     sprintf(", %d unknown (a graph that did not complete may embed them)",
                             counts[["UNKNOWN"]])
                   } else "")
  div <- x$outcomes[x$outcomes$status == "DIVERGENT", , drop = FALSE]
  c(lines, divergent_lines(div, full, label = graph_label(x, div$graph)))
}

# "N identifiers", and how many rows they take when some are embedded by several graphs (each
# such graph gives the identifier a row and a status of its own).
identifier_rows <- function(identifiers, explain = TRUE) {
  n <- length(unique(identifiers))
  if (n == length(identifiers)) return(sprintf("%d identifiers", n))
  sprintf("%d identifiers in %d rows%s", n, length(identifiers),
          if (explain) " (one per graph that embeds them)" else "")
}

# The short name of each of `graphs`, among all the graphs of the results `x`.
graph_label <- function(x, graphs) {
  all <- unique(x$jobs$graph)
  graph_labels(all)[match(graphs, all)]
}

# Short names of graph files: the file names, or as many of their last folders as tell them
# apart (per-chromosome graphs are often all called graph.gfa, each in a folder of its own).
graph_labels <- function(paths) {
  parts <- strsplit(normalizePath(paths, mustWork = FALSE), "/", fixed = TRUE)
  deepest <- max(lengths(parts), 1L)
  for (k in seq_len(deepest)) {
    labels <- vapply(parts, function(p) {
      paste(utils::tail(p[nzchar(p)], k), collapse = "/")
    }, character(1))
    if (!anyDuplicated(labels)) return(labels)
  }
  paths
}

#' Plot the results of many graphs
#'
#' Draws the combined view of [audit_graphs()] as [plot.loomwise_audit()] draws
#' one result: every identifier that a graph embeds, with that graph's verdict
#' (an identifier embedded by several graphs has a row for each, labelled
#' `graph: identifier` with the graph's file name, and as many of its folders
#' as tell the graphs apart), and every source record that no graph embeds as
#' `MISSING_PATH`. Records whose status is unknown, because a graph did not
#' complete, are not drawn; the title says how many.
#'
#' @param x A result of [audit_graphs()].
#' @param which The rows to draw: a character vector of identifiers (each with
#'   all its rows), or row numbers or a logical vector (one element per row)
#'   over the rows of `x$combined`, so that
#'   `which = x$combined$status != "IDENTICAL"` draws the others. `NULL` draws
#'   all. An identifier the results do not have, a row number out of range or a
#'   logical vector of another length is an error.
#' @param ... `main` (the title) and `xlab` (the axis label) replace the
#'   defaults. The default title counts the graphs and the drawn identifiers,
#'   and of how many when `which` leaves some out.
#' @return The drawn identifiers (or `graph: identifier` labels) from top to
#'   bottom, invisibly.
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(fasta_source(file.path(dir, "example_A.fa"), sample = "A", haplotype = 1),
#'          fasta_source(file.path(dir, "example_B.fa.gz")))
#' jobs <- data.frame(gfa = file.path(dir, "example.gfa"))
#' jobs$sources <- list(src)
#' audits <- audit_graphs(jobs)
#' plot(audits)
#' plot(audits, which = audits$combined$status != "IDENTICAL")
#' @export
plot.loomwise_audits <- function(x, which = NULL, ...) {
  combined <- x$combined
  chosen <- combined[plot_rows(combined$identifier, which, "`combined`"), , drop = FALSE]
  unknown <- sum(chosen$status == "UNKNOWN")
  chosen <- chosen[chosen$status != "UNKNOWN", , drop = FALSE]
  key <- function(graph, identifier) paste(graph, identifier, sep = "\r")
  embedded <- chosen[!is.na(chosen$graph), , drop = FALSE]
  at <- match(key(embedded$graph, embedded$identifier),
              key(x$outcomes$graph, x$outcomes$identifier))
  out <- x$outcomes[at, , drop = FALSE]
  shown <- combined$identifier[!is.na(combined$graph)]
  repeated <- out$identifier %in% shown[duplicated(shown)]
  labels <- out$identifier
  labels[repeated] <- paste0(graph_label(x, out$graph[repeated]), ": ", out$identifier[repeated])
  d <- NULL
  if (any(vapply(x$results, function(r) completed_audit(r) && !is.null(r$differences), NA))) {
    d <- differences(x)
    at <- match(key(d$graph, d$identifier), key(out$graph, out$identifier))
    d <- d[!is.na(at), , drop = FALSE]
    d$identifier <- labels[at[!is.na(at)]]
  }
  out$identifier <- labels
  out$graph <- NULL
  loose <- chosen$identifier[is.na(chosen$graph)]
  lengths <- loose_lengths(x, loose)
  rows <- empty_outcomes()[rep(NA_integer_, length(loose)), , drop = FALSE]
  rows$identifier <- loose
  rows$status <- rep("MISSING_PATH", length(loose))
  rows$source_index <- lengths$source_index
  rows$source_length <- lengths$source_length
  rows$addressed_source_bases <- rep(0, length(loose))
  rows$graph_ambiguous_bases <- rep(0, length(loose))
  outcomes <- rbind(out, rows)
  rownames(outcomes) <- NULL
  dots <- list(...)
  if (is.null(dots$main)) {
    dots$main <- sprintf("%d graphs, %s along their source%s", nrow(x$jobs),
                         plot_count(chosen$identifier,
                                    combined$identifier[combined$status != "UNKNOWN"]),
                         if (unknown) sprintf(" (%d unknown not drawn)", unknown) else "")
  }
  draw_audit(outcomes, dots$main, dots$xlab, d)
}

# Source index and length of records that no graph embeds, from whichever result lists them.
loose_lengths <- function(x, ids) {
  known <- do.call(rbind, c(
    list(data.frame(identifier = character(), source_index = numeric(),
                    source_length = numeric(), stringsAsFactors = FALSE)),
    lapply(Filter(completed_audit, x$results), function(r) {
      if (!is.null(r$not_in_graph)) return(r$not_in_graph)
      m <- r$outcomes[r$outcomes$status == "MISSING_PATH", , drop = FALSE]
      m[, c("identifier", "source_index", "source_length")]
    })))
  known[match(ids, known$identifier), c("source_index", "source_length")]
}

#' @export
print.loomwise_audits <- function(x, ...) {
  cat(format_audits(x, full = FALSE), sep = "\n")
  invisible(x)
}

#' @export
summary.loomwise_audits <- function(object, ...) {
  structure(list(audits = object), class = "summary.loomwise_audits")
}

#' @export
print.summary.loomwise_audits <- function(x, ...) {
  cat(format_audits(x$audits, full = TRUE), sep = "\n")
  invisible(x)
}

format_audits <- function(x, full) {
  j <- x$jobs
  states <- table(factor(j$state, c("completed", "invalid", "failed")))
  lines <- c(
    sprintf("loomwiseAudit results: %d graph%s, %d completed, %d invalid, %d failed",
            nrow(j), if (nrow(j) == 1L) "" else "s", states[["completed"]],
            states[["invalid"]], states[["failed"]]),
    combined_lines(x, full),
    audits_difference_lines(x, full))
  shown <- if (full) j else utils::head(j, 20L)
  if (nrow(shown)) {
    detail <- ifelse(j$state[seq_len(nrow(shown))] == "completed",
                     sprintf("%s identical, %s divergent, %s missing source, %s not in this graph",
                             shown$identical, shown$divergent, shown$missing_source,
                             shown$not_in_graph),
                     ifelse(shown$state == "invalid",
                            sprintf("%s diagnostics", shown$diagnostics), shown$error))
    lines <- c(lines, "Graphs:", sprintf("  %s  %s  %s", formatC(shown$graph,
                                                                 width = -max(nchar(shown$graph))),
                                         formatC(shown$state, width = -9), detail))
    if (nrow(shown) < nrow(j)) {
      lines <- c(lines, sprintf("  ... and %d more (see summary())", nrow(j) - nrow(shown)))
    }
  }
  lines
}

#' @export
as.data.frame.loomwise_audits <- function(x, ...) x$outcomes

#' @export
audit_tsv.loomwise_audits <- function(x, table = c("combined", "outcomes"), ...) {
  table_tsv(x[[match.arg(table)]])
}

#' @export
audit_json.loomwise_audits <- function(x) {
  to_json(c(list(jobs = x$jobs, combined = x$combined, outcomes = x$outcomes),
            # Whether the graphs are the whole set, and the records none embeds when not.
            list(complete = !isFALSE(x$complete)), x["not_in_graphs"[!is.null(x$not_in_graphs)]],
            list(results = lapply(x$results, function(r) {
                 if (is.null(r)) return(NULL)
                 fields <- audit_json_fields(r)
                 fields[names(fields) != "outcomes"]
               }))))
}
