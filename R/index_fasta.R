#' Index FASTA files for random access
#'
#' Writes the faidx index of each file (`FILE.fai`, and `FILE.gzi` for a
#' BGZF-compressed file) with htslib, the same index `samtools faidx` writes.
#' [audit_graph()] then takes the record lengths from the index instead of a
#' first pass over the sequences, and under `scope = "graph"` reads only the
#' records the graph embeds. An index older than its file, or one that
#' disagrees with it, is never used: the file is then read whole, and the
#' result's `source_reads` says why.
#'
#' A plain gzip file cannot be read at random: recompress it with `bgzip`
#' (from the tabix or samtools packages) first. The FASTA files to index must
#' have lines of equal length within each record, as FASTA writers make them.
#'
#' Each index file is written under a temporary name and renamed into place
#' when complete, so an interrupted or killed call leaves the old index or none,
#' never a part of one. The index is written beside each path as given: for a
#' symbolic link, beside the link, where the audit looks for it.
#'
#' @param paths FASTA files, plain or BGZF-compressed.
#' @param overwrite When `FALSE`, a file whose index the audit would use (the
#'   same checks [audit_graph()] makes: no older than the file, and agreeing
#'   with it) is left as it is; any other index is written again.
#' @return A data frame, invisibly: `path`, `indexed` (`TRUE` when an index
#'   was written or was already there) and `message` (why not, else `NA`).
#'   A warning names each file that could not be indexed.
#' @examples
#' fa <- tempfile(fileext = ".fa")
#' writeLines(c(">chr1", "ACGTACGT", "ACG"), fa)
#' index_fasta(fa)
#' file.exists(paste0(fa, ".fai"))
#' unlink(paste0(fa, c("", ".fai")))
#' @export
index_fasta <- function(paths, overwrite = FALSE) {
  if (!is.character(paths) || anyNA(paths)) {
    loomwise_abort("{.arg paths} must be a character vector of FASTA files.", "argument")
  }
  check_flag(overwrite)
  message <- vapply(paths, function(path) {
    if (!file.exists(path) || dir.exists(path)) return("file not found")
    reason <- .Call(`_loomwiseAudit_index_fasta`, beside_link(path), overwrite)
    if (is.null(reason)) NA_character_ else reason
  }, character(1), USE.NAMES = FALSE)
  out <- data.frame(path = paths, indexed = is.na(message), message = message,
                    stringsAsFactors = FALSE)
  for (i in which(!out$indexed)) {
    cli::cli_warn("Cannot index {.file {paths[i]}}: {message[i]}")
  }
  invisible(out)
}

# The absolute path of `path` with its folder resolved but not the file itself: the index of a
# symbolic link belongs beside the link.
beside_link <- function(path) {
  file.path(normalizePath(dirname(path), mustWork = TRUE), basename(path))
}
