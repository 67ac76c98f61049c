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
#' @param mode Naming mode: `"none"`, `"pansn"` or `"prefix"`; without it (`NULL`), the
#'   fields given imply it.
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
fasta_source <- function(path, mode = NULL, sample = NULL, haplotype = NULL, prefix = NULL) {
  if (!is.character(path) || anyNA(path)) {
    loomwise_abort("{.arg path} must be a character vector of FASTA file paths.", "argument")
  }
  if (is.null(mode)) {
    mode <- implied_mode(!is.null(sample) || !is.null(haplotype), !is.null(prefix))
  }
  check_choice(mode, engine_names("mode"), "mode")
  folders <- path[dir.exists(path)]
  if (length(folders)) {
    loomwise_abort("FASTA path is a folder, not a file: {.file {folders}}", "input")
  }
  absent <- path[!file.exists(path)]
  if (length(absent)) loomwise_abort("FASTA file not found: {.file {absent}}", "input")
  n <- length(path)
  field <- function(value, arg, needed) {
    if (!needed) {
      if (!is.null(value)) {
        loomwise_abort("{.arg {arg}} does not apply when mode is {.val {mode}}.", "argument")
      }
      return(rep("", n))
    }
    if (is.null(value)) {
      loomwise_abort("{.arg {arg}} is required when mode is {.val {mode}}.", "argument")
    }
    if (is.numeric(value) && !anyNA(value) && all(value == trunc(value))) {
      value <- format(value, scientific = FALSE, trim = TRUE)
    }
    if (!is.character(value) || anyNA(value) || !length(value)) {
      loomwise_abort("{.arg {arg}} must be a character vector without NA.", "argument")
    }
    if (length(value) != 1L && length(value) != n) {
      count <- length(value)
      loomwise_abort("{.arg {arg}} has {count} values for {n} file{?s}; give one, or one per file.",
                     "argument")
    }
    rep_len(value, n)
  }
  sample <- field(sample, "sample", mode == "pansn")
  haplotype <- field(haplotype, "haplotype", mode == "pansn")
  prefix <- field(prefix, "prefix", mode == "prefix")
  if (mode == "pansn") {
    # The engine's rule: an empty or '#'-bearing field would shift the PanSN fields of every
    # identifier of the file, and a tab or line end can be in no identifier of a GFA file.
    bad <- !pansn_fields(sample) | !pansn_fields(haplotype)
    if (any(bad)) {
      i <- which(bad)[1]
      loomwise_abort(paste("PanSN sample {.val {sample[i]}} and haplotype {.val {haplotype[i]}}",
                           "of FASTA file {.file {path[i]}}: each must be non-empty and contain",
                           "no '#', tab or line end."), "argument")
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
    loomwise_abort("Give {.arg mode}: both PanSN fields and {.arg prefix} were given.", "argument")
  }
  if (pansn_fields) "pansn" else if (prefix_field) "prefix" else "none"
}

#' Read FASTA sources from a sample sheet
#'
#' A sample sheet lists one FASTA file a row. It is a tab-separated file with a
#' header line and the columns `path` (required), `mode`, `sample`, `haplotype`
#' and `prefix` (optional, in any order; any other column is an error, so that a
#' misspelt column is not ignored). A haplotype is a number. Relative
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
    check_table_columns(path, "The source table", sheet_columns, "path")
    return(sources_from_table(path, what = "the source table"))
  }
  table <- read_input_table(path, "Sample sheet", sheet_columns, "path", path_columns = "path")
  sources_from_table(table, what = cli::format_inline("Sample sheet {.file {path}}"))
}

sheet_columns <- c("path", "mode", "sample", "haplotype", "prefix")

# A table's rows as sources. Its relative paths are taken as they are (a sheet read from a file
# has them relative to itself already). An error names the table and the row.
sources_from_table <- function(table, what) {
  cell <- function(row, column) {
    if (!column %in% names(table)) return(NULL)
    value <- table[[column]][row]
    if (is.factor(value)) value <- as.character(value)
    if (is.na(value) || (is.character(value) && !nzchar(value))) NULL else value
  }
  rows <- lapply(seq_len(nrow(table)), function(row) {
    at_row <- function(message) {
      loomwise_abort(c("{what}, row {row}: {message}"), "input")
    }
    file <- cell(row, "path")
    if (is.null(file)) at_row("it has no path.")
    haplotype <- cell(row, "haplotype")
    # PanSN haplotypes are numbered: a word there (a parent's, say) is a column mixed up.
    if (!is.null(haplotype) && !grepl("^[0-9]+$", format(haplotype, scientific = FALSE))) {
      at_row(cli::format_inline("haplotype {.val {haplotype}} is not a number (1, 2, ...)."))
    }
    args <- list(path = as.character(file), sample = cell(row, "sample"),
                 haplotype = haplotype, prefix = cell(row, "prefix"), mode = cell(row, "mode"))
    tryCatch(do.call(fasta_source, args[!vapply(args, is.null, logical(1))]),
             loomwise_error = function(e) at_row(conditionMessage(e)))
  })
  if (!length(rows)) return(structure(list(), class = "loomwise_sources"))
  do.call(c, rows)
}

#' @export
c.loomwise_sources <- function(...) {
  parts <- list(...)
  ok <- vapply(parts, function(p) is.null(p) || inherits(p, "loomwise_sources"), logical(1))
  if (!all(ok)) {
    loomwise_abort("Only sources made by fasta_source() can be combined.", "argument")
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
