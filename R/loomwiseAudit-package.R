#' loomwiseAudit: audit pangenome graphs against their source assemblies
#'
#' Spells every path (P record) and walk (W record) of a GFA 1.x graph from its
#' segments and compares it base by base with the FASTA sequence of the same
#' identifier, hashing both with SHA-256 and BLAKE3.
#'
#' @keywords internal
#' @useDynLib loomwiseAudit, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
