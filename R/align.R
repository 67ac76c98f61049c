#' Align a source sequence with a graph sequence
#'
#' Computes the unit-cost global alignment of two sequences, bounded by a number
#' of computed cells, and breaks the edit distance down into kinds of column.
#' Bases are compared after ASCII upper-casing; ambiguity codes are not
#' wildcards (`N` equals `N` but not `A`). This is the alignment the audit runs
#' on divergent pairs.
#'
#' A pair at edit distance `D` costs `D^2 + D + (nchar(source) - nchar(graph)) + 1`
#' cells, so `max_cells` bounds the work for very different sequences.
#'
#' @param source The source sequence, a single string. Its unmatched bases count
#'   as `source_only`.
#' @param graph The graph sequence, a single string. Its unmatched bases count as
#'   `graph_only`.
#' @param max_cells The cell limit: a finite, non-negative number (fractions are
#'   truncated).
#' @return A named list of doubles `matched`, `substituted`, `source_only`,
#'   `graph_only`, `edit_distance` and `cells`, or `NULL` when the alignment
#'   would need more than `max_cells` cells (always when `max_cells` is 0).
#' @examples
#' align_sequences("ACGT", "ACGA", max_cells = 100)
#' align_sequences("GATTACA", "gataca", max_cells = 1e6)
#' # Too few cells for the distance: no result.
#' align_sequences("", "ACG", max_cells = 9)
#' @export
align_sequences <- function(source, graph, max_cells) {
  check_string(source)
  check_string(graph)
  check_count(max_cells)
  .Call(`_loomwiseAudit_align`, source, graph, max_cells)
}
