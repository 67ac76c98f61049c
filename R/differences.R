#' Every difference of an audit, located
#'
#' One row per difference between a traversal and its source, and per source
#' interval that no traversal embeds: what a stage of a pipeline changed
#' besides what it was meant to. [audit_graph()] lists them with
#' `differences = TRUE`, its default.
#'
#' @section Kinds:
#' \describe{
#'   \item{`"SUBSTITUTION"`}{bases replaced by as many others (one or more);}
#'   \item{`"INSERTION"`}{bases only the graph has; `source_start_0based`
#'     equals `source_end_0based_exclusive`, the point before which they
#'     stand;}
#'   \item{`"DELETION"`}{bases only the source has; the graph start equals the
#'     graph end;}
#'   \item{`"COMPLEX"`}{a region best described as both, or one that was not
#'     aligned because it exceeded the work limit (its `note` says so);}
#'   \item{`"NOT_EMBEDDED"`}{source bases that no traversal embeds: around
#'     and between ranged walks or path fragments, and past the end of a walk
#'     without range that stops early;}
#'   \item{`"MISSING_PATH"`}{a whole source record that no traversal names
#'     (under `scope = "graph"`, the records of `not_in_graph`).}
#' }
#'
#' @section Columns:
#' `identifier` and `source_index` as in the outcomes; `source_record`, the
#' record's name as written in its FASTA file (`chr1` of the PanSN identifier
#' `HG002#1#chr1`); `record_1based`, which traversal record of the identifier
#' holds the difference (`NA` for the two uncovered kinds); `kind`;
#' `source_start_0based`, `source_end_0based_exclusive` on the source record;
#' `graph_start_0based`, `graph_end_0based_exclusive` on the identifier's
#' spelled sequence (its records joined in order; `NA` for the uncovered
#' kinds); `source_length` and `graph_length`; `source_bases` and
#' `graph_bases`, the bases as written, each cut after 100,000 (a cut side is
#' shorter than its length; `""` for an empty side, `NA` for the uncovered
#' kinds); `base_before` and `base_after`, the source bases just before the
#' start and at the end (`NA` at the record's ends); `segment`, `orientation`
#' and `segment_position_1based`, the step where the graph side begins (for a
#' deletion the step just after it); and `note`, `NA` but on the last row of
#' an identifier whose list was cut after 10,000 rows (`"list cut: further
#' differences not counted"`) and on a `COMPLEX` row that was not aligned
#' (`"region not aligned: over the work limit"`; see "Limits of the
#' differences" in [audit_graph()]).
#' Rows are ordered by identifier, then source start, then graph start.
#'
#' For the results of [audit_graphs()] the rows of every graph, with a first
#' column `graph` naming it as `combined` does.
#'
#' @param x A result of [audit_graph()] or [audit_graphs()].
#' @param ... Unused.
#' @return A data frame, without rows when nothing differs.
#'   [write_differences()] writes it as TSV, VCF, BED or PAF.
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(
#'   fasta_source(file.path(dir, "example_A.fa"), mode = "pansn", sample = "A",
#'                haplotype = 1),
#'   fasta_source(file.path(dir, "example_B.fa.gz"))
#' )
#' result <- audit_graph(file.path(dir, "example.gfa"), src)
#' d <- differences(result)
#' d[, c("identifier", "kind", "source_start_0based", "source_bases", "graph_bases")]
#' @export
differences <- function(x, ...) UseMethod("differences")

#' @rdname differences
#' @export
differences.loomwise_audit <- function(x, ...) {
  if (!identical(x$state, "completed")) return(empty_differences())
  if (is.null(x$differences)) {
    no_differences()
  }
  x$differences
}

#' @rdname differences
#' @export
differences.loomwise_audits <- function(x, ...) {
  parts <- lapply(seq_along(x$results), function(i) {
    r <- x$results[[i]]
    if (!completed_audit(r) || is.null(r$differences)) return(NULL)
    cbind(graph = rep(x$jobs$graph[i], nrow(r$differences)), r$differences,
          stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, c(list(cbind(graph = character(), empty_differences(),
                                     stringsAsFactors = FALSE)), parts))
  rownames(out) <- NULL
  out
}

# The refusal of a result audited with `differences = FALSE`, where its differences are asked for.
no_differences <- function(call = rlang::caller_env()) {
  loomwise_abort("This result lists no differences: audit with differences = TRUE.", "argument",
                 call = call)
}

# The columns of the differences table, typed as the engine writes them.
empty_differences <- function() {
  data.frame(identifier = character(), source_index = numeric(), source_record = character(),
             record_1based = numeric(), kind = character(), source_start_0based = numeric(),
             source_end_0based_exclusive = numeric(), graph_start_0based = numeric(),
             graph_end_0based_exclusive = numeric(), source_length = numeric(),
             graph_length = numeric(), source_bases = character(), graph_bases = character(),
             base_before = character(), base_after = character(), segment = character(),
             orientation = character(), segment_position_1based = numeric(),
             note = character(), stringsAsFactors = FALSE)
}

empty_traversal_spans <- function() {
  data.frame(identifier = character(), record_1based = numeric(), record_type = character(),
             source_start_0based = numeric(), source_end_0based_exclusive = numeric(),
             graph_start_0based = numeric(), graph_end_0based_exclusive = numeric(),
             complete = logical(), stringsAsFactors = FALSE)
}

# The kinds that are edits of a traversal; the others are source intervals it does not embed.
edit_kinds <- c("SUBSTITUTION", "INSERTION", "DELETION", "COMPLEX")

# A side whose bases were cut holds fewer than its length.
bases_cut <- function(d) {
  nchar(d$source_bases, type = "bytes") < d$source_length |
    nchar(d$graph_bases, type = "bytes") < d$graph_length
}

# The lines print() adds under the divergent identifiers: for each, its differences counted by
# kind and the first few, by source position. `label` names the graph of each identifier of
# the results of many graphs.
difference_lines <- function(d, full, words = r_words) {
  row_key <- function(d) {
    if (is.null(d$graph)) d$identifier else paste(d$graph, d$identifier, sep = "\r")
  }
  # The note of a cut list is on an identifier's last row, which may be an uncovered one.
  noted <- d[!is.na(d$note), , drop = FALSE]
  notes <- tapply(noted$note, row_key(noted), function(n) n[length(n)])
  d <- d[d$kind %in% edit_kinds, , drop = FALSE]
  if (!nrow(d)) return(character())
  key <- row_key(d)
  width <- max(nchar(difference_sizes(d)))
  ids <- unique(key)
  shown_ids <- if (full) ids else utils::head(ids, 10L)
  per_id <- if (full) 10L else 3L
  lines <- "Differences (source position, kind, source > graph bases):"
  for (k in shown_ids) {
    rows <- d[key == k, , drop = FALSE]
    counts <- table(factor(rows$kind, edit_kinds))
    counts <- counts[counts > 0]
    cut <- if (k %in% names(notes)) notes[[k]] else character()
    label <- if (is.null(rows$graph)) rows$identifier[1] else {
      paste0(rows$graph_label[1], ": ", rows$identifier[1])
    }
    lines <- c(lines, sprintf("  %s: %s%s", label,
                              paste(sprintf("%d %s%s", counts, tolower(names(counts)),
                                            ifelse(counts == 1, "", "s")), collapse = ", "),
                              if (length(cut)) paste0(" (", cut, ")") else ""))
    shown <- utils::head(rows, per_id)
    lines <- c(lines, sprintf("    %s  %s", formatC(difference_place(shown), width = -14),
                              difference_change(shown, width)),
               if (nrow(rows) > nrow(shown)) {
                 sprintf("    ... and %d more (see %s)", nrow(rows) - nrow(shown),
                         words$differences)
               })
  }
  c(lines, if (length(ids) > length(shown_ids)) {
    sprintf("  ... and %d more identifiers (see %s)", length(ids) - length(shown_ids),
            words$differences)
  })
}

# The same lines for the results of many graphs, each identifier after its graph's short name.
audits_difference_lines <- function(x, full) {
  listed <- vapply(x$results, function(r) completed_audit(r) && !is.null(r$differences), NA)
  if (!any(listed)) return(character())
  d <- differences(x)
  d$graph_label <- graph_label(x, d$graph)
  difference_lines(d, full)
}

# 1-based source positions: "1,204" for one base, "1,204-1,253" for more, "before 1,204" for
# the point where an insertion stands, "after 1,300" for one past a record's last base.
difference_place <- function(d) {
  from <- d$source_start_0based + 1
  to <- d$source_end_0based_exclusive
  point <- ifelse(is.na(d$base_after) & to > 0, paste("after", fmt(to)),
                  paste("before", fmt(from)))
  ifelse(to > from, paste0(fmt(from), "-", fmt(to)), ifelse(to == from, fmt(from), point))
}

# The kind, its lengths (padded to `width`) and the bases, shortened: "SUBSTITUTION 1>1 A>G".
difference_change <- function(d, width = 3L) {
  short <- function(bases, length) {
    text <- ifelse(nchar(bases, type = "bytes") > 12L,
                   paste0(substr(bases, 1L, 10L), "..."), bases)
    ifelse(length == 0, "-", text)
  }
  sizes <- difference_sizes(d)
  sprintf("%-12s %s  %s>%s", d$kind, formatC(sizes, width = -max(width, nchar(sizes))),
          short(d$source_bases, d$source_length), short(d$graph_bases, d$graph_length))
}

difference_sizes <- function(d) paste0(fmt(d$source_length), ">", fmt(d$graph_length))
