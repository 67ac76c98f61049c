# The scope of an audit, and what many graphs say together.
#
# Under the scope "graph" an audit answers for what its graph embeds: the source records that no
# traversal names are listed in `not_in_graph` (identifier, source_index, source_length) and are
# no failure. Across graphs (audit_graphs(), --jobs), a record that no graph embeds is
# MISSING_PATH, and "UNKNOWN" when a graph that did not complete might have embedded it.

# The scopes are the choices of audit_graph()'s `scope`, its default first.
scopes <- eval(formals(audit_graph)$scope)

# Lines for print() of one result under the scope "graph": the records left out, and the
# sources that were read whole because they have no usable index.
scope_lines <- function(x, full, words = r_words) {
  if (!identical(x$scope, "graph") || !identical(x$state, "completed")) return(character())
  left <- x$not_in_graph
  lines <- sprintf("  scope graph: %d source record%s not in this graph (not compared)",
                   nrow(left), if (nrow(left) == 1L) "" else "s")
  if (full && nrow(left)) {
    shown <- utils::head(left, 20L)
    lines <- c(lines, sprintf("    %s (%s, %s bases)", shown$identifier,
                              basename(x$run$sources$path[shown$source_index]),
                              fmt(shown$source_length)))
    if (nrow(shown) < nrow(left)) {
      lines <- c(lines, sprintf("    ... and %d more (%s)", nrow(left) - nrow(shown), words$more_left_out))
    }
  }
  # The records left out are not hashed, so naming_hints() has nothing to pair a graph
  # identifier without source with.
  lost <- sum(x$outcomes$status == "MISSING_SOURCE")
  if (lost && nrow(left)) {
    lines <- c(lines, sprintf(paste0("  %d graph identifier%s no source record: audit with ",
                                     "%s to pair %s by digest"),
                              lost, if (lost == 1L) " has" else "s have", words$scope_sources,
                              if (lost == 1L) "it" else "them"))
  }
  c(lines, index_hint_lines(x, words))
}

# Sources read whole for want of a usable index, when an index would have let the audit read only
# the records the graph embeds.
index_hint_lines <- function(x, words = r_words) {
  reads <- x$source_reads
  if (!identical(x$scope, "graph") || is.null(reads)) return(character())
  whole <- which(reads != "index")
  if (!length(whole)) return(character())
  paths <- x$run$sources$path[whole]
  why <- sub("^stream(: )?", "", reads[whole])
  gzip <- grepl("plain gzip", why)
  # Plain gzip cannot be indexed as it stands: the advice names the step before the index.
  advice <- if (all(gzip)) {
    sprintf("  recompress with bgzip, then %s lets the audit read only what the graph embeds",
            words$index)
  } else {
    sprintf("  %s lets the audit read only what the graph embeds%s", words$index,
            if (any(gzip)) " (recompress plain gzip with bgzip first)" else "")
  }
  c(sprintf("  %d source%s read whole, without a usable index:", length(whole),
            if (length(whole) == 1L) " was" else "s were"),
    advice,
    sprintf("    %s%s", utils::head(basename(paths), 5L),
            ifelse(nzchar(utils::head(why, 5L)), paste0(" (", utils::head(why, 5L), ")"), "")),
    if (length(whole) > 5L) sprintf("    ... and %d more", length(whole) - 5L))
}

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
