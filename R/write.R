#' Write an audit result to a file
#'
#' `"tsv"` writes the outcomes table: one row per identifier, the columns of
#' [as.data.frame.loomwise_audit()], a header line, tab-separated, `NA` for a
#' value that does not apply. For the results of [audit_graphs()] it writes the
#' `combined` table (identifier, status, graph), or with `table = "outcomes"`
#' the outcomes of every graph. `"json"` writes the whole result: state,
#' summary, statistics, telemetry, native provenance, the run record,
#' diagnostics and outcomes (one object per identifier, `null` for `NA`); it
#' reads back with [jsonlite::fromJSON()].
#'
#' A file is written under a temporary name in its own folder and renamed when
#' complete, so an interrupted or failed write leaves neither a partial file
#' nor a stray temporary one.
#'
#' @param x A result of [audit_graph()] or [audit_graphs()].
#' @param path Path of the file to write, or an open connection (such as
#'   [stdout()]).
#' @param format `"tsv"` or `"json"`.
#' @param ... For the results of [audit_graphs()] as TSV: `table`,
#'   `"combined"` (the default) or `"outcomes"`.
#' @return `x`, invisibly.
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' result <- audit_graph(file.path(dir, "example.gfa"), file.path(dir, "example_A.fa"))
#' out <- tempfile(fileext = ".tsv")
#' write_audit(result, out)
#' head(read.delim(out)[, 1:3])
#' unlink(out)
#' @export
write_audit <- function(x, path, format = c("tsv", "json"), ...) {
  format <- match.arg(format)
  if (!inherits(path, "connection")) check_string(path)
  text <- switch(format, tsv = audit_tsv(x, ...), json = audit_json(x))
  write_text(text, path)
  invisible(x)
}

audit_tsv <- function(x, ...) UseMethod("audit_tsv")

#' @export
audit_tsv.loomwise_audit <- function(x, ...) table_tsv(as.data.frame(x))

table_tsv <- function(table) {
  lines <- character()  # written by the connection below
  con <- textConnection("lines", "w", local = TRUE)
  on.exit(close(con))
  utils::write.table(table, con, sep = "\t", quote = FALSE, row.names = FALSE, na = "NA")
  lines
}

audit_json <- function(x) UseMethod("audit_json")

#' @export
audit_json.loomwise_audit <- function(x) to_json(audit_json_fields(x))

audit_json_fields <- function(x) {
  fields <- list(state = x$state)
  if (identical(x$state, "completed")) {
    fields <- c(fields, list(summary = x$summary, statistics = x$statistics,
                             telemetry = x$telemetry, native_provenance = x$native_provenance))
    # Under the scope "graph", or with indexed sources: what was left out and how it was read.
    extra <- c("scope", "not_in_graph", "source_reads")
    fields <- c(fields, x[intersect(extra, names(x))])
  }
  c(fields, list(run = x$run, diagnostics = x$diagnostics, outcomes = as.data.frame(x)))
}

to_json <- function(value) {
  if (!requireNamespace("jsonlite", quietly = TRUE)) {
    stop("Writing JSON needs the jsonlite package.", call. = FALSE)
  }
  as.character(jsonlite::toJSON(value, auto_unbox = TRUE, na = "null", null = "null",
                                digits = NA, dataframe = "rows", pretty = FALSE))
}

# Writes whole or not at all: a file goes to a temporary sibling first and is renamed over the
# target only once every byte is out.
write_text <- function(lines, path) {
  if (inherits(path, "connection")) {
    writeLines(lines, path, useBytes = TRUE)
    return(invisible())
  }
  dir <- dirname(path)
  if (!dir.exists(dir)) stop("Cannot write ", path, ": no such folder.", call. = FALSE)
  tmp <- tempfile(paste0(".", basename(path), "-"), tmpdir = dir)
  on.exit(unlink(tmp), add = TRUE)
  failed <- function(e) {
    stop(sprintf("Cannot write %s: %s", path, conditionMessage(e)), call. = FALSE)
  }
  withCallingHandlers(tryCatch({
    con <- file(tmp, "wb")
    tryCatch(writeLines(lines, con, useBytes = TRUE), finally = close(con))
  }, error = failed), warning = function(w) failed(w))
  if (!file.rename(tmp, path)) stop(sprintf("Cannot write %s: renaming failed.", path),
                                    call. = FALSE)
  invisible()
}
