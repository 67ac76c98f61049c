#' loomwiseAudit: audit pangenome graphs against their source assemblies
#'
#' Spells every path (P record) and walk (W record) of a GFA 1.x graph from its
#' segments and compares it base by base with the FASTA sequence of the same
#' identifier, hashing both with SHA-256 and BLAKE3.
#'
#' Start with [fasta_source()] and [audit_graph()]; read the result with
#' [print()][print.loomwise_audit()], [plot()][plot.loomwise_audit()],
#' [as.data.frame()][as.data.frame.loomwise_audit()] (its columns are described
#' in [loomwise_outcomes]) and [diagnostics()]. The vignette
#' `vignette("auditing-a-pangenome-graph", package = "loomwiseAudit")` walks
#' through the bundled example and the audit of a whole pangenome.
#'
#' @keywords internal
#' @useDynLib loomwiseAudit, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
