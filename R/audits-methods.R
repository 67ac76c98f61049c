# What many graphs' results show: print(), summary(), plot() and the tables and JSON of
# audit_graphs().

combined_statuses <- c(status_names, unknown = "UNKNOWN")

# print() of many results: the combined counts, and the records that no given graph embeds when
# the graphs are not the whole set.
combined_lines <- function(x, full, words = r_words) {
  counts <- table(factor(x$combined$status, combined_statuses))
  lines <- sprintf(paste("  across graphs, %s: %d identical, %d divergent,",
                         "%d missing path, %d missing source%s"),
                   identifier_rows(x$combined$identifier), counts[["IDENTICAL"]],
                   counts[["DIVERGENT"]], counts[["MISSING_PATH"]], counts[["MISSING_SOURCE"]],
                   if (counts[["UNKNOWN"]]) {
                     sprintf(", %d unknown (a graph that did not complete may embed them)",
                             counts[["UNKNOWN"]])
                   } else "")
  left <- x$not_in_graphs
  if (!is.null(left) && nrow(left)) {
    lines <- c(lines, sprintf(paste("  %d source record%s not in these graphs: not compared, and",
                                    "missing paths only if these graphs are the whole set (%s)"),
                              nrow(left), if (nrow(left) == 1L) "" else "s", words$complete))
  }
  lines
}

# The first difference of each divergent identifier, as print() of one result shows it.
audits_divergent_lines <- function(x, full) {
  div <- x$outcomes[x$outcomes$status == "DIVERGENT", , drop = FALSE]
  divergent_lines(div, full, label = graph_label(x, div$graph))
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

# The lines of print() (full = FALSE) and summary() (full = TRUE) of many graphs: states, the
# combined counts, which identifiers fail, naming hints, divergences, the sources read whole and
# the graphs, one a line; summary() adds every graph's size and time.
format_audits <- function(x, full, words = r_words) {
  j <- x$jobs
  states <- table(factor(j$state, c("completed", "invalid", "failed")))
  lines <- c(
    sprintf("loomwiseAudit results: %d graph%s, %d completed, %d invalid, %d failed",
            nrow(j), if (nrow(j) == 1L) "" else "s", states[["completed"]],
            states[["invalid"]], states[["failed"]]),
    combined_lines(x, full, words),
    failing_lines(x, full),
    naming_hint_lines(x, words),
    audits_divergent_lines(x, full),
    audits_difference_lines(x, full),
    audits_read_whole_lines(x, words))
  shown <- if (full) j else utils::head(j, 20L)
  if (nrow(shown)) {
    detail <- ifelse(shown$state == "completed",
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
  if (full) lines <- c(lines, graph_size_lines(x))
  lines
}

# summary(): per graph, what it embeds (identifiers and their source bases), the bases it spells,
# and the time of its audit, largest first, with the totals: the graph that took the time shows.
graph_size_lines <- function(x) {
  j <- x$jobs
  sizes <- lapply(x$results, function(r) {
    if (!completed_audit(r)) return(c(NA_real_, NA_real_, NA_real_))
    out <- r$outcomes
    c(nrow(out), sum(out$source_length[!is.na(out$source_index)], na.rm = TRUE),
      sum(out$graph_length, na.rm = TRUE))
  })
  sizes <- do.call(rbind, sizes)
  seconds <- j$seconds
  table <- data.frame(graph = graph_label(x, j$graph), identifiers = fmt(sizes[, 1]),
                      source_bases = fmt(sizes[, 2]), graph_bases = fmt(sizes[, 3]),
                      seconds = ifelse(is.na(seconds), "NA", sprintf("%.1f", seconds)),
                      stringsAsFactors = FALSE)
  table <- table[order(-ifelse(is.na(seconds), -1, seconds), method = "radix"), , drop = FALSE]
  header <- c("graph", "identifiers", "source bases", "graph bases", "seconds")
  cells <- rbind(header, as.matrix(table))
  widths <- apply(nchar(cells), 2, max)
  row <- function(v) {
    paste0("  ", formatC(v[1], width = -widths[1]), "  ",
           paste(mapply(formatC, v[-1], width = widths[-1]), collapse = "  "))
  }
  c("Sizes and times (longest first):", apply(cells, 1, row),
    sprintf("  total: %s source bases, %s graph bases in %.1f s of audits",
            fmt(sum(sizes[, 2], na.rm = TRUE)), fmt(sum(sizes[, 3], na.rm = TRUE)),
            sum(seconds, na.rm = TRUE)))
}

# The identifiers of each failing status across graphs: the first few (print) or twenty
# (summary), then how many in all. Divergent ones are named with their first difference.
failing_lines <- function(x, full) {
  combined <- x$combined
  labels <- c(MISSING_PATH = "missing path", MISSING_SOURCE = "missing source",
              UNKNOWN = "unknown")
  unlist(lapply(names(labels), function(status) {
    ids <- unique(combined$identifier[combined$status == status])
    if (!length(ids)) return(NULL)
    shown <- utils::head(ids, if (full) 20L else 3L)
    sprintf("  %s: %s%s", labels[[status]], paste(shown, collapse = ", "),
            if (length(ids) > length(shown)) sprintf(", ... (%d in all)", length(ids)) else "")
  }))
}

# The sources read whole by some graph's audit, for want of a usable index, and why.
audits_read_whole_lines <- function(x, words = r_words) {
  reads <- do.call(rbind, c(list(data.frame(path = character(), read = character(),
                                            stringsAsFactors = FALSE)),
                            lapply(Filter(completed_audit, x$results), function(r) {
    if (!identical(r$scope, "graph") || is.null(r$source_reads)) return(NULL)
    data.frame(path = r$run$sources$path, read = r$source_reads, stringsAsFactors = FALSE)
  })))
  reads <- reads[reads$read != "index" & !duplicated(reads$path), , drop = FALSE]
  if (!nrow(reads)) return(character())
  read_whole_lines(reads$path, reads$read, words)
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
            list(naming_hints = naming_hints(x)),
            list(results = lapply(x$results, function(r) {
                 if (is.null(r)) return(NULL)
                 fields <- audit_json_fields(r)
                 fields[names(fields) != "outcomes"]
               }))))
}
