#' Write an audit result to a file
#'
#' `"tsv"` writes the outcomes table: one row per identifier, the columns of
#' [as.data.frame.loomwise_audit()], a header line, tab-separated, `NA` for a
#' value that does not apply. For the results of [audit_graphs()] it writes the
#' `combined` table (identifier, status, graph), or with `table = "outcomes"`
#' the outcomes of every graph. Whole numbers are written without exponent. A
#' text value that holds a tab, a line end or a double quote (which a
#' tab-separated line could not hold as it is) is written between double
#' quotes, its own double quotes doubled; [utils::read.delim()] with its
#' default `quote` reads every value back as it was. `"json"` writes the whole
#' result: state, summary, statistics, telemetry, native provenance, the run
#' record, diagnostics and outcomes (one object per identifier, `null` for
#' `NA`), and, when the audit listed them, `differences` and `traversal_spans`
#' (one object per row, see [differences()]); it reads back with
#' [jsonlite::fromJSON()], and [combine_audits()] reads it back as a result.
#' Under `scope = "graph"` it also holds `scope`, `not_in_graph` and
#' `source_reads`, and when graph identifiers pair with source records under
#' another naming, `naming_hints` (what [naming_hints()] returns). `statistics` is always an
#' object: at the basic level its members `global`, `by_source` and
#' `by_record_type` are `null`. For many graphs it holds `jobs`, `combined`,
#' `outcomes`, `complete`, `not_in_graphs` (when not complete), `naming_hints`
#' and each graph's result.
#'
#' `"multiqc"` writes custom content for MultiQC, which picks up a file whose
#' name ends in `_mqc.tsv` or `_mqc.json` without configuration (the name
#' decides the form; standard output and connections get TSV) and shows it as
#' a section "loomwiseAudit" with a bar graph of identifiers by status. It has
#' one row per graph (a result of [audit_graphs()] or [combine_audits()] has a
#' row per graph, and a row `no graph` for the source records that no graph
#' embeds), or with `identifiers = TRUE` one per identifier of each graph
#' (`graph: identifier`). The columns are the number of identifiers of each
#' status, `identical`, `divergent`, `missing_path`, `missing_source` and
#' `not_in_graph` (the source records a graph does not embed, under
#' `scope = "graph"`; in the numbers, not the bars), then the bases of each, `identical_bases` and so on (a
#' source record's length, or for a graph identifier without source, the
#' length of its traversal).
#'
#' JSON text must be UTF-8, but identifiers, record names and file paths are
#' bytes, which need not be. So every text value in the JSON is its bytes
#' with `%` written as `%25` and each byte that is not part of a valid UTF-8
#' character as `%` and two upper-case hex digits: the name `chr` followed by
#' the byte 0xE9 is `"chr%E9"`, the name `chr%E9` is `"chr%25E9"`, and
#' a name in UTF-8, accented letters and all, stays as it is. Texts without
#' `%` that are valid UTF-8, as almost all are, are written unchanged; no two
#' values give the same text, and [utils::URLdecode()] of a text read back
#' gives the value's bytes. The TSV holds the bytes as they are.
#'
#' A file is replaced whole: the new text is written to a file without a name
#' in the target's folder, synced, and put in the target's place only when
#' complete, so an interrupted or failed write (a signal, even `SIGKILL`, no
#' space left, a file-size limit) leaves the old file as it was and no
#' temporary file, and a failure raises an error that says why. (Where the
#' file system makes no unnamed files, a hidden temporary sibling takes their
#' place, removed on failure and on `SIGTERM`, `SIGHUP` or `SIGQUIT`; only
#' `SIGKILL` can leave it.) The new file keeps the permissions of the one it
#' replaces. Being a new file, it is not seen through another hard link to the
#' old one, which keeps the old text. The target is checked
#' before anything is written: it must be absent or a regular file, in an
#' existing folder that can be written to. A folder, a device or a FIFO is
#' refused; a symbolic link to a regular file is written through (the link
#' stays and its target gets the result), a link to anything else is refused.
#'
#' `path = "-"` writes to standard output, as does the connection [stdout()]
#' when R runs a script (not at the console, nor into a [sink()]): every write
#' is then checked, so a full disk or a closed pipe is an error rather than a
#' silently shortened result. A reader that closes early (`| head`) raises an
#' error of class `loomwise_output_closed`. Other connections are written with
#' [writeLines()].
#'
#' @param x A result of [audit_graph()] or [audit_graphs()].
#' @param path Path of the file to write, `"-"` for standard output, or an open
#'   connection (such as [stdout()]).
#' @param format `"tsv"`, `"json"` or `"multiqc"`.
#' @param ... For the results of [audit_graphs()] as TSV: `table`,
#'   `"combined"` (the default) or `"outcomes"`. For `"multiqc"`:
#'   `identifiers`, `TRUE` for a row per identifier (default `FALSE`).
#' @return `x`, invisibly.
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' result <- audit_graph(file.path(dir, "example.gfa"), file.path(dir, "example_A.fa"))
#' out <- tempfile(fileext = ".tsv")
#' write_audit(result, out)
#' head(read.delim(out)[, 1:3])
#' mqc <- file.path(tempdir(), "loomwise_mqc.tsv")
#' write_audit(result, mqc, format = "multiqc")
#' readLines(mqc)[-(1:6)]
#' unlink(c(out, mqc))
#' @export
write_audit <- function(x, path, format = c("tsv", "json", "multiqc"), ...) {
  format <- match.arg(format)
  name <- path
  if (!inherits(path, "connection")) {
    check_string(path)
    if (format == "multiqc" && !identical(path, "-") && is.na(multiqc_format(path))) {
      loomwise_abort(c("A MultiQC file's name must end in {.file _mqc.tsv} or {.file _mqc.json} for MultiQC to find it.",
                       "x" = "Got {.file {path}}."), "output")
    }
    if (!identical(path, "-")) path <- output_target(path)
  }
  text <- switch(format, tsv = audit_tsv(x, ...), json = audit_json(x),
                 multiqc = multiqc_text(x, name, ...))
  write_text(text, path)
  invisible(x)
}

# Custom content in the form the file's name asks for; standard output and connections get TSV.
multiqc_text <- function(x, path, identifiers = FALSE) {
  check_flag(identifiers)
  format <- if (is.character(path)) multiqc_format(path) else NA_character_
  audit_multiqc(x, if (is.na(format)) "tsv" else format, identifiers = identifiers)
}

audit_tsv <- function(x, ...) UseMethod("audit_tsv")

#' @export
audit_tsv.loomwise_audit <- function(x, ...) table_tsv(as.data.frame(x))

# The lines of a tab-separated table, header first, built column by column.
table_tsv <- function(table) {
  header <- paste(tsv_text(names(table)), collapse = "\t")
  if (!nrow(table)) return(header)
  columns <- lapply(table, tsv_column)
  c(header, do.call(paste, c(unname(columns), sep = "\t")))
}

tsv_column <- function(values) {
  if (is.factor(values)) values <- as.character(values)
  text <- if (is.character(values)) {
    tsv_text(values)
  } else if (is.double(values)) {
    # Whole numbers in full (positions and lengths reach billions); others to 15 digits.
    whole <- !is.na(values) & is.finite(values) & values == trunc(values) & abs(values) < 2^53
    out <- as.character(values)
    out[whole] <- sprintf("%.0f", values[whole])
    out
  } else {
    as.character(values)
  }
  text[is.na(values)] <- "NA"
  text
}

# A value holding a tab, a line end or a double quote goes between double quotes.
tsv_text <- function(values) {
  special <- !is.na(values) & grepl("[\t\n\r\"]", values, useBytes = TRUE)
  values[special] <- paste0("\"", gsub("\"", "\"\"", values[special], fixed = TRUE,
                                       useBytes = TRUE), "\"")
  values
}

audit_json <- function(x) UseMethod("audit_json")

#' @export
audit_json.loomwise_audit <- function(x) to_json(audit_json_fields(x))

audit_json_fields <- function(x) {
  fields <- list(state = x$state)
  if (identical(x$state, "completed")) {
    statistics <- x$statistics
    # At the basic level there are no statistics; an object with null members keeps
    # `.statistics.global` a valid question.
    if (!length(statistics)) {
      statistics <- list(global = NULL, by_source = NULL, by_record_type = NULL)
    }
    fields <- c(fields, list(summary = x$summary, statistics = statistics,
                             telemetry = x$telemetry, native_provenance = x$native_provenance))
    # Under the scope "graph", or with indexed sources: what was left out and how it was read.
    # With differences = TRUE: every difference and the traversal records they lie on.
    extra <- c("scope", "not_in_graph", "source_reads", "differences", "traversal_spans")
    fields <- c(fields, x[intersect(extra, names(x))])
    # When a graph identifier without source pairs with a source record under another naming:
    # naming_hints(), which the summary points to.
    hints <- naming_hints(x)
    if (any(!is.na(hints$source_identifier))) fields$naming_hints <- hints
  }
  c(fields, list(run = x$run, diagnostics = x$diagnostics, outcomes = as.data.frame(x)))
}

to_json <- function(value) {
  if (!requireNamespace("jsonlite", quietly = TRUE)) {
    loomwise_abort(c("Writing JSON needs the jsonlite package.",
                     "i" = "Install it with {.code install.packages(\"jsonlite\")}."), "output",
                   call = NULL)
  }
  as.character(jsonlite::toJSON(json_texts(value), auto_unbox = TRUE, na = "null",
                                null = "null", digits = NA, dataframe = "rows", pretty = FALSE))
}

# Every text of `value` (lists and data frames walked through, their shape kept) as json_text()
# writes it.
json_texts <- function(value) {
  if (is.character(value)) return(json_text(value))
  if (is.list(value)) value[] <- lapply(value, json_texts)
  value
}

# The bytes of each text as valid UTF-8, reversibly: '%' and every byte outside a valid UTF-8
# character become %XX. Left as bytes, a name that is not UTF-8 would be rewritten by the JSON
# writer (0xE9 as the four characters "<e9>") into another name that may exist.
json_text <- function(texts) {
  plain <- is.na(texts) | (validUTF8(texts) & !grepl("%", texts, fixed = TRUE, useBytes = TRUE))
  texts[!plain] <- vapply(texts[!plain], percent_bytes, character(1), USE.NAMES = FALSE)
  # The bytes are UTF-8 now; saying so keeps the writer from converting them from the locale's
  # encoding.
  wide <- !is.na(texts) & !grepl("^[\x01-\x7f]*$", texts, perl = TRUE, useBytes = TRUE)
  Encoding(texts[wide]) <- "UTF-8"
  unname(texts)
}

percent_bytes <- function(text) {
  bytes <- as.integer(charToRaw(text))
  n <- length(bytes)
  keep <- logical(n)
  i <- 1L
  while (i <= n) {
    size <- utf8_char_size(bytes, i)
    if (size) keep[i:(i + size - 1L)] <- TRUE
    i <- i + max(size, 1L)
  }
  keep[bytes == 0x25L] <- FALSE
  out <- as.list(rawToChar(as.raw(bytes), multiple = TRUE))
  out[!keep] <- sprintf("%%%02X", bytes[!keep])
  paste(unlist(out), collapse = "")
}

# The length of the valid UTF-8 character that starts at bytes[i], or 0 when none does: no
# overlong forms, no surrogates, nothing past U+10FFFF.
utf8_char_size <- function(bytes, i) {
  b <- bytes[i]
  follows <- function(k, low = 0x80L, high = 0xBFL) {
    i + k <= length(bytes) && bytes[i + k] >= low && bytes[i + k] <= high
  }
  if (b < 0x80L) return(1L)
  if (b >= 0xC2L && b <= 0xDFL) return(if (follows(1)) 2L else 0L)
  if (b >= 0xE0L && b <= 0xEFL) {
    second <- switch(as.character(b), "224" = c(0xA0L, 0xBFL), "237" = c(0x80L, 0x9FL),
                     c(0x80L, 0xBFL))
    return(if (follows(1, second[1], second[2]) && follows(2)) 3L else 0L)
  }
  if (b >= 0xF0L && b <= 0xF4L) {
    second <- switch(as.character(b), "240" = c(0x90L, 0xBFL), "244" = c(0x80L, 0x8FL),
                     c(0x80L, 0xBFL))
    return(if (follows(1, second[1], second[2]) && follows(2) && follows(3)) 4L else 0L)
  }
  0L
}

# The file that writing `path` replaces, once it is known to be safe to replace: absent or a
# regular file (a symbolic link to a regular file stands for its target), in a folder that can
# be written to. Anything else stops with a message that says what the path is.
output_target <- function(path, call = rlang::caller_env()) {
  # `why` is a cli message of its own, read where `path` and `dir` are known.
  cannot <- function(why) {
    loomwise_abort(paste("Cannot write {.file {path}}:", why), "output", call = call)
  }
  if (!nzchar(path)) loomwise_abort("Cannot write to an empty path.", "output", call = call)
  kind <- .Call(`_loomwiseAudit_path_kind`, path.expand(path))
  target <- switch(kind,
    absent = , regular = path.expand(path),
    symlink = normalizePath(path, mustWork = TRUE),
    directory = cannot("it is a folder; give a file name."),
    "dangling symlink" = cannot("it is a symbolic link to a file that does not exist."),
    cannot(paste("it is not a regular file (a device, FIFO, socket or link to one);",
                 "give the path of a file, or - for standard output.")))
  dir <- dirname(target)
  if (!dir.exists(dir)) cannot("no such folder.")
  if (file.access(dir, 2L) != 0L) cannot("no permission to write in folder {.file {dir}}.")
  target
}

# Writes whole or not at all: a file's new bytes go beside it, without a name, and take its place
# only once every byte is out and synced.
write_text <- function(lines, path) {
  if (identical(path, "-")) return(write_stdout(lines))
  if (inherits(path, "connection")) {
    if (checked_stdout(path)) return(write_stdout(lines))
    writeLines(lines, path, useBytes = TRUE)
    flush(path)
    return(invisible())
  }
  file <- stage_file(path, lines)
  on.exit(discard_file(file))
  commit_file(file, path)
}

# Standard output as a script sees it, where R's stdout() is file descriptor 1.
checked_stdout <- function(con) {
  identical(summary(con)$description, "stdout") && sink.number() == 0L && !interactive()
}

# Written through file descriptor 1, after what R printed before through its own buffer.
write_stdout <- function(lines) {
  flush(stdout())
  write_outcome(.Call(`_loomwiseAudit_write_stdout`, as_lines(lines)), "standard output")
}

# The new bytes of the file `path` (a target from output_target()), written and synced beside
# it but not yet in its place: commit_file() puts them there, discard_file() drops them, and so
# does the end of the session.
stage_file <- function(path, lines) {
  staged <- .Call(`_loomwiseAudit_stage_file`, path, as_lines(lines))
  write_outcome(staged[[1]], path)
  staged[[2]]
}

commit_file <- function(file, path) {
  write_outcome(.Call(`_loomwiseAudit_commit_file`, file), path)
}

discard_file <- function(file) invisible(.Call(`_loomwiseAudit_discard_file`, file))

as_lines <- function(lines) if (is.character(lines)) lines else as.character(lines)

# `what` is a file's path, or "standard output".
write_outcome <- function(outcome, what) {
  target <- if (identical(what, "standard output")) "standard output" else "{.file {what}}"
  if (outcome[1] == "closed") {
    loomwise_abort(paste0("Cannot write ", target, ": the reader closed it."), "output",
                   subclass = "loomwise_output_closed", call = NULL)
  }
  if (nzchar(outcome[1])) {
    reason <- outcome[2]
    loomwise_abort(paste0("Cannot write ", target, ": {reason}."), "output", call = NULL)
  }
  invisible()
}
