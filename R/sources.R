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
#' `sample`, `haplotype` and `prefix` may be vectors: they are recycled along
#' `path`, so one call describes a whole table of assemblies. Without `mode`,
#' giving `sample` and `haplotype` means `"pansn"` and giving `prefix` means
#' `"prefix"`.
#'
#' @param path Path(s) of FASTA files.
#' @param mode Naming mode: `"none"`, `"pansn"` or `"prefix"`.
#' @param sample,haplotype PanSN sample names and haplotypes, required for mode
#'   `"pansn"`; neither may be empty or contain `#`.
#' @param prefix Text put in front of every record name, required for mode
#'   `"prefix"`.
#' @return An object of class `loomwise_sources`: a list with one element per
#'   file.
#' @seealso [read_source_sheet()] for sources listed in a table,
#'   [audit_graph()].
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(
#'   fasta_source(file.path(dir, "example_A.fa"), sample = "A", haplotype = 1),
#'   fasta_source(file.path(dir, "example_B.fa.gz"))
#' )
#' src
#' @export
fasta_source <- function(path, mode = c("none", "pansn", "prefix"), sample = NULL,
                         haplotype = NULL, prefix = NULL) {
  if (!is.character(path) || anyNA(path)) {
    stop("`path` must be a character vector of FASTA file paths.", call. = FALSE)
  }
  if (missing(mode)) {
    mode <- implied_mode(!is.null(sample) || !is.null(haplotype), !is.null(prefix))
  }
  modes <- eval(formals(fasta_source)$mode)
  if (!is.character(mode) || length(mode) < 1L || anyNA(mode)) {
    stop("`mode` must be one of ", paste(modes, collapse = ", "), ".", call. = FALSE)
  }
  mode <- mode[1]
  if (!mode %in% modes) {
    stop(sprintf("Naming mode \"%s\" is not one of %s%s.", mode, paste(modes, collapse = ", "),
                 if (tolower(mode) %in% modes) " (modes are written in lower case)" else ""),
         call. = FALSE)
  }
  folders <- path[dir.exists(path)]
  if (length(folders)) {
    stop("FASTA path is a folder, not a file: ", paste(folders, collapse = ", "), call. = FALSE)
  }
  absent <- path[!file.exists(path)]
  if (length(absent)) {
    stop("FASTA file not found: ", paste(absent, collapse = ", "), call. = FALSE)
  }
  n <- length(path)
  field <- function(value, arg, needed) {
    if (!needed) {
      if (!is.null(value)) {
        stop(sprintf("`%s` does not apply when mode is \"%s\".", arg, mode), call. = FALSE)
      }
      return(rep("", n))
    }
    if (is.null(value)) {
      stop(sprintf("`%s` is required when mode is \"%s\".", arg, mode), call. = FALSE)
    }
    if (is.numeric(value) && !anyNA(value) && all(value == trunc(value))) {
      value <- format(value, scientific = FALSE, trim = TRUE)
    }
    if (!is.character(value) || anyNA(value) || !length(value)) {
      stop(sprintf("`%s` must be a character vector without NA.", arg), call. = FALSE)
    }
    if (length(value) != 1L && length(value) != n) {
      stop(sprintf("`%s` has %d values for %d file%s; give one, or one per file.", arg,
                   length(value), n, if (n == 1L) "" else "s"), call. = FALSE)
    }
    rep_len(value, n)
  }
  sample <- field(sample, "sample", mode == "pansn")
  haplotype <- field(haplotype, "haplotype", mode == "pansn")
  prefix <- field(prefix, "prefix", mode == "prefix")
  if (mode == "pansn") {
    # An empty or '#'-bearing field would shift the PanSN fields of every identifier of the file;
    # a tab or line end can be in no identifier of a GFA file.
    bad <- !nzchar(sample) | grepl("[#\t\r\n]", sample) |
      !nzchar(haplotype) | grepl("[#\t\r\n]", haplotype)
    if (any(bad)) {
      i <- which(bad)[1]
      stop(sprintf(paste0("PanSN sample %s and haplotype %s of FASTA file %s must be ",
                          "non-empty and contain no '#', tab or line end."),
                   encodeString(sample[i], quote = "\""), encodeString(haplotype[i], quote = "\""),
                   path[i]),
           call. = FALSE)
    }
  }
  full <- beside_link(path)
  specs <- lapply(seq_len(n), function(i) {
    list(path = full[i], mode = mode, sample = sample[i], haplotype = haplotype[i],
         prefix = prefix[i])
  })
  structure(specs, class = "loomwise_sources")
}

implied_mode <- function(pansn_fields, prefix_field) {
  if (pansn_fields && prefix_field) {
    stop("Give `mode`: both PanSN fields and `prefix` were given.", call. = FALSE)
  }
  if (pansn_fields) "pansn" else if (prefix_field) "prefix" else "none"
}

#' Read FASTA sources from a sample sheet
#'
#' A sample sheet lists one FASTA file a row. It is a tab-separated file with a
#' header line and the columns `path` (required), `mode`, `sample`, `haplotype`
#' and `prefix` (optional, in any order; other columns are ignored). Relative
#' paths are taken relative to the sheet's folder. An empty cell is an absent
#' value, and a row without `mode` takes it from the fields it fills, as in
#' [fasta_source()].
#'
#' @param path Path of the sheet, or a data frame with the same columns (its
#'   relative paths are taken relative to the working directory).
#' @return Sources, as from [fasta_source()], in row order.
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' sheet <- tempfile(fileext = ".tsv")
#' writeLines(c("path\tsample\thaplotype",
#'              paste0(file.path(dir, "example_A.fa"), "\tA\t1"),
#'              paste0(file.path(dir, "example_B.fa.gz"), "\t\t")), sheet)
#' read_source_sheet(sheet)
#' unlink(sheet)
#' @export
read_source_sheet <- function(path) {
  if (is.data.frame(path)) {
    return(sources_from_table(path, base = NULL, what = "the source table"))
  }
  check_string(path)
  if (!file.exists(path) || dir.exists(path)) {
    stop("Sample sheet not found: ", path, call. = FALSE)
  }
  table <- tryCatch(
    utils::read.delim(path, colClasses = "character", na.strings = character(),
                      quote = "", comment.char = "", check.names = FALSE),
    error = function(e) {
      stop(sprintf("Cannot read sample sheet %s: %s", path, conditionMessage(e)), call. = FALSE)
    })
  sources_from_table(table, base = dirname(normalizePath(path)), what = path)
}

sheet_columns <- c("path", "mode", "sample", "haplotype", "prefix")

sources_from_table <- function(table, base, what) {
  if (!"path" %in% names(table)) {
    stop(sprintf("%s has no `path` column.", what), call. = FALSE)
  }
  cell <- function(row, column) {
    if (!column %in% names(table)) return(NULL)
    value <- table[[column]][row]
    if (is.factor(value)) value <- as.character(value)
    if (is.na(value) || (is.character(value) && !nzchar(value))) NULL else value
  }
  rows <- lapply(seq_len(nrow(table)), function(row) {
    file <- cell(row, "path")
    if (is.null(file)) stop(sprintf("%s: row %d has no path.", what, row), call. = FALSE)
    file <- as.character(file)
    if (!is.null(base) && !is_absolute_path(file)) file <- file.path(base, file)
    args <- list(path = file, sample = cell(row, "sample"), haplotype = cell(row, "haplotype"),
                 prefix = cell(row, "prefix"))
    mode <- cell(row, "mode")
    if (!is.null(mode)) args$mode <- mode
    tryCatch(do.call(fasta_source, args[!vapply(args, is.null, logical(1))]),
             error = function(e) {
               stop(sprintf("%s, row %d: %s", what, row, conditionMessage(e)), call. = FALSE)
             })
  })
  if (!length(rows)) return(structure(list(), class = "loomwise_sources"))
  do.call(c, rows)
}

is_absolute_path <- function(path) grepl("^(/|~|[A-Za-z]:[/\\\\]|\\\\\\\\)", path)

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
