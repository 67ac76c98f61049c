#' Describe FASTA source files for an audit
#'
#' Each FASTA record becomes a sequence identifier that the graph's paths and
#' walks are matched against. `mode` says how a record name becomes that
#' identifier:
#' \describe{
#'   \item{`"none"`}{the record name unchanged (the first word of the header);}
#'   \item{`"pansn"`}{`sample#haplotype#name`, the PanSN form that GFA walks use;}
#'   \item{`"prefix"`}{`prefix` followed by the name, with no separator added.}
#' }
#' Files may be plain or gzip-compressed (also BGZF); compression is detected
#' from the file's content, not its name. Sources are combined with [c()].
#'
#' @param path Path(s) of FASTA files. Several paths share the other arguments.
#' @param mode Naming mode: `"none"`, `"pansn"` or `"prefix"`.
#' @param sample,haplotype PanSN sample name and haplotype, required for mode
#'   `"pansn"`.
#' @param prefix Text put in front of every record name, required for mode
#'   `"prefix"`.
#' @return An object of class `loomwise_sources`: a list with one element per
#'   file.
#' @seealso [audit_graph()]
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(
#'   fasta_source(file.path(dir, "example_A.fa"), mode = "pansn", sample = "A",
#'                haplotype = 1),
#'   fasta_source(file.path(dir, "example_B.fa.gz"))
#' )
#' src
#' @export
fasta_source <- function(path, mode = c("none", "pansn", "prefix"), sample = NULL,
                         haplotype = NULL, prefix = NULL) {
  if (!is.character(path) || anyNA(path)) {
    stop("`path` must be a character vector of FASTA file paths.", call. = FALSE)
  }
  mode <- match.arg(mode)
  absent <- path[!file.exists(path) | dir.exists(path)]
  if (length(absent)) {
    stop("FASTA file not found: ", paste(absent, collapse = ", "), call. = FALSE)
  }
  field <- function(value, arg, needed) {
    if (!needed) return("")
    if (is.null(value)) {
      stop(sprintf("`%s` is required when mode is \"%s\".", arg, mode), call. = FALSE)
    }
    if (is.numeric(value) && length(value) == 1L && !is.na(value) && value == trunc(value)) {
      value <- format(value, scientific = FALSE)
    }
    check_string(value, arg)
    value
  }
  sample <- field(sample, "sample", mode == "pansn")
  haplotype <- field(haplotype, "haplotype", mode == "pansn")
  prefix <- field(prefix, "prefix", mode == "prefix")
  specs <- lapply(normalizePath(path, mustWork = TRUE), function(p) {
    list(path = p, mode = mode, sample = sample, haplotype = haplotype, prefix = prefix)
  })
  structure(specs, class = "loomwise_sources")
}

#' @export
c.loomwise_sources <- function(...) {
  parts <- list(...)
  ok <- vapply(parts, function(p) is.null(p) || inherits(p, "loomwise_sources"), logical(1))
  if (!all(ok)) {
    stop("Only sources made by fasta_source() can be combined.", call. = FALSE)
  }
  structure(unlist(lapply(parts, unclass), recursive = FALSE), class = "loomwise_sources")
}

#' @export
print.loomwise_sources <- function(x, ...) {
  cat(sprintf("<loomwise_sources: %d file%s>\n", length(x), if (length(x) == 1L) "" else "s"))
  for (s in x) {
    naming <- switch(s$mode,
      none = "names unchanged",
      pansn = sprintf("PanSN %s#%s#<name>", s$sample, s$haplotype),
      prefix = sprintf("prefix \"%s\"", s$prefix)
    )
    cat(sprintf("  %s (%s)\n", s$path, naming))
  }
  invisible(x)
}
