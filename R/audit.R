#' Audit a pangenome graph against its source assemblies
#'
#' Reads the sources and the graph, then, for every identifier that a path (P
#' record) or walks (W records) of the graph embed, spells the graph sequence
#' from its segments and compares it base by base with the FASTA record of the
#' same identifier. Each identifier gives one outcome: `IDENTICAL`, `DIVERGENT`
#' (with the first difference in source, traversal and segment coordinates),
#' `MISSING_PATH` (a source sequence without traversal) or `MISSING_SOURCE` (a
#' traversal without source sequence). Every compared sequence is hashed with
#' SHA-256 and BLAKE3 over its upper-cased bases.
#'
#' Problems in the inputs (malformed records, unknown segments, invalid
#' nucleotides, walk ranges beyond their source, ...) never raise an R error:
#' they are reported as diagnostics, and the result's state is then
#' `"invalid"`. The audit can be interrupted from the console; temporary files
#' are removed either way, and even a killed R session leaves none behind. A
#' temporary store that fails (no space left, no permission, a file-size limit)
#' is a `"TEMP_STORE"` diagnostic with the file in `path` and the reason in its
#' details (`reason=...`); the command line then exits with status 3.
#'
#' @section What is read from the graph:
#' GFA 1.0 and 1.1 files (and 1.2 files whose paths have no jumps), plain or
#' gzip-compressed (also BGZF), with Unix or Windows line ends. Of their
#' records, `H` (the `VN` version tag), `S` (segments with their sequence), `P`
#' (paths) and `W` (walks, with or without a range) are read. Only blunt graphs can be spelled: a path's overlap field
#' must be `*`, one `0M` or `*` per junction, or the per-step form of older
#' writers (one `<length>M` per step, each its segment's length); `*` is taken
#' as blunt and reported as `unspecified_overlaps_as_blunt` in
#' `native_provenance`. A `P` record without its overlap field, or with an empty one, is read
#' as if it were `*`; one without it is counted as
#' `path_records_without_overlaps` there. Blunt items (`0M`, `*`)
#' must be one fewer than the steps, else the count is reported. `L` records are not
#' kept, but their overlap is checked: `*`, empty or zero-length (`0M`) is
#' blunt.
#'
#' Not read, each with a diagnostic instead of a wrong verdict: links or path
#' overlaps that are not blunt (`UNSUPPORTED_OVERLAP`; graphs with overlaps,
#' such as assembly or de Bruijn graphs, cannot be audited), a header declaring
#' another major version such as GFA 2 (`UNSUPPORTED_GFA_VERSION`; the file is
#' not read further; a GFA 2 file without a header is known by its first GFA 2
#' segment or record), and GFA 1.2 jumps between path steps
#' (`UNSUPPORTED_PATH_JUMP`). Segments without a sequence (`*`) cannot be
#' spelled, nor can segments of more than 4,294,967,295 bases (4 GiB - 1;
#' `SEGMENT_TOO_LONG`, naming the segment). Other record types (`C`, `J`, comments, tags of `S`, `P` and `W`
#' records) are ignored.
#'
#' @section Limits of the differences:
#' With `differences = TRUE` each divergent record is compared with its source
#' in lock step; at a difference, 16-base words of the graph side are looked
#' up in windows of the source of up to 1,048,576 bases (and as many graph
#' bases) for the place where the two sides agree again for at least 32 bases,
#' and only the region between is aligned, at unit cost. Differences closer
#' together than that are aligned as one region, which is described by its
#' cheapest edits; these may differ from the edits that were made (a 50-base
#' deletion a few bases from a substitution can be listed as several shorter
#' deletions and substitutions that cost less). The work of each identifier is
#' bounded:
#' \describe{
#'   \item{rows}{at most 10,000 rows of differences per identifier. The list
#'     is then cut: nothing more of the identifier is looked at, its last row's
#'     `note` says `"list cut: further differences not counted"`, and the
#'     `traversal_spans` of the record where the list was cut and of those after
#'     it have `complete` `FALSE`. [write_differences()] warns: the VCF holds the
#'     listed rows only, so applying it spells the graph's sequence up to the
#'     cut and the source's after it, and the PAF leaves out the records that
#'     are not `complete` (their CIGAR is not known) but has the others;}
#'   \item{bases}{each side of a row lists at most 100,000 bases, its length
#'     columns holding the full length (see [write_differences()] for what the
#'     VCF does with a cut side);}
#'   \item{search}{when no agreement is found within the largest window (an
#'     unrelated pair, such as a wrong file) or the searches of an identifier
#'     have scanned 268,435,456 source bases, the rest of the record is one
#'     `COMPLEX` row with the `note` `"region not aligned: over the work
#'     limit"`;}
#'   \item{alignment}{a region whose edit distance would exceed 16,384, or met
#'     once the identifier's alignments have taken 4,294,967,296 cells, is one
#'     `COMPLEX` row with that same `note`, not aligned.}
#' }
#' The uncovered rows (`NOT_EMBEDDED`, `MISSING_PATH`) are listed whatever
#' these limits. A `COMPLEX` row that was not aligned is written as any
#' complex region is: to the VCF as one record when both its sides are listed
#' whole (else it is left out, with a warning), and to the PAF as `X` over the
#' shorter side and `I` or `D` for the rest.
#'
#' @section Errors:
#' A call that cannot start, or whose output cannot be written, is an R error:
#' a condition of class `loomwise_error` and of one of these classes, so that a
#' caller (a pipeline, a test) can tell by class what went wrong rather than by
#' the wording, which may change:
#' \describe{
#'   \item{`loomwise_error_argument`}{an argument of the call is unusable: of the
#'     wrong type, out of range, not one of its choices;}
#'   \item{`loomwise_error_input`}{an input is missing, unreadable or malformed
#'     before the audit could judge it: the GFA or a FASTA path is not a file, a
#'     sample sheet or job table cannot be read;}
#'   \item{`loomwise_error_output`}{an output cannot be written: its folder is
#'     missing, its path is a folder or a device, the disk is full;}
#'   \item{`loomwise_error_run`}{the run itself failed: a temporary folder that
#'     cannot be used, a package it needs, a cluster job.}
#' }
#' Problems found in the inputs once they are read (malformed records, invalid
#' bases, a stale index) are never errors: they are the result's diagnostics.
#' Catch a class with [tryCatch()], or them all with `loomwise_error`:
#' \preformatted{
#' result <- tryCatch(audit_graph("absent.gfa", "a.fa"),
#'                    loomwise_error_input = function(e) {
#'                      message("skipped: ", conditionMessage(e))
#'                      NULL
#'                    })
#' }
#'
#' @param gfa Path of the GFA 1.x graph, plain or gzip-compressed.
#' @param sources Sources made with [fasta_source()] or [read_source_sheet()],
#'   a data frame with the columns of a sample sheet, or a character vector of
#'   FASTA paths whose record names are used unchanged.
#' @param statistics `"basic"` compares and hashes. `"comprehensive"` also
#'   aligns divergent pairs (bounded by `alignment_max_cells`) and sums base
#'   statistics over all identifiers, per source file and per record type.
#' @param threads Number of threads reading and comparing records, 1 to 1,024,
#'   never more than there are source records. With two or more, the R thread
#'   is one of them: each reads a source file of its own, decompressing it
#'   itself, and compares its records, or reads records of indexed sources (see
#'   [index_fasta()]) at random, each its own. While the graph is read (on the R
#'   thread, decompressed on one more), all but one of them read the source
#'   files' lengths, a file each, and check the step lists of long paths and
#'   walks, each while the next line is read. A BGZF graph (as `bgzip` writes
#'   it) is decompressed on `threads` threads, that one and `threads - 1` more,
#'   which sleep while the lines are behind. With one, one worker compares
#'   while the R thread reads the sources, decompressed on a thread of their own
#'   (about 1.4 cores busy). Under `"comprehensive"` one more thread aligns
#'   divergent pairs, one at a time. Results never depend on the number of
#'   threads.
#' @param memory_bytes Bound on the sequence bytes the audit's threads hold at
#'   once: a number of bytes, or a text with a binary K, M, G or T suffix such as
#'   `"8G"` (the command line's `--memory` reads the same). A single record
#'   larger than the bound is still audited, alone.
#' @param alignment_max_cells Cell limit of the alignments of one identifier.
#' @param temp_dir Directory for the temporary spool files. Each file loses its
#'   name as soon as it is created, so none shows in the directory, but its
#'   bytes take space on the directory's file system until the audit ends:
#'   about the bases of the graph's segments, plus a few bytes per step (about
#'   two at segments of a few bases) of each path or walk whose segments all
#'   come before it in the file, and its step list as written otherwise.
#' @param path_subranges When `TRUE`, a path named `name[start-end]` (decimal,
#'   0-based, end exclusive, start below end) is a fragment of the path `name`
#'   covering that part of its source, as some tools write paths split into
#'   pieces. A source sequence may have several fragments; they are compared
#'   like walks with ranges: each range is checked against the source and must
#'   not overlap another (the walks' codes "W_RANGE_OUT_OF_BOUNDS" and
#'   "W_RANGE_OVERLAP", with messages that name fragments), and source bases
#'   between fragments count as not embedded. When `FALSE`, such names are
#'   compared as written.
#' @param scope `"sources"`: every source record must be embedded, and a record
#'   that no traversal names is `MISSING_PATH`. `"graph"`: the audit answers
#'   for what the graph embeds, as for one chromosome's graph against
#'   whole-genome assemblies: source records that no traversal names are listed
#'   in `not_in_graph` (identifier, source index, length), neither compared nor
#'   hashed nor counted as a failure; `MISSING_SOURCE` stays a failure. Sources
#'   with a faidx index (see [index_fasta()]) then have only the embedded
#'   records read, by random access.
#' @param progress When `TRUE`, a progress bar (from the cli package) shows
#'   the running stage, how much of it is done, its rate and the time left:
#'   indexing the sources (bytes read of the files), reading the graph (bytes)
#'   and auditing (source bases compared). With two or more threads the first
#'   two run at once and share one bar. A bar appears only once its stage has
#'   run for about two seconds, and is cleared when the audit ends, however it
#'   ends. The default is the option `loomwiseAudit.progress`, or
#'   [interactive()] when that is unset.
#' @param differences When `TRUE` (the default), the result also lists every
#'   difference of each divergent identifier and every source interval that no
#'   traversal embeds, located on the source and on the graph (see
#'   [differences()]; [write_differences()] writes them as TSV, VCF, BED or
#'   PAF). It is on by default because the question after "does it differ?" is
#'   "what else changed?", and its cost is bounded: the work is spent only on
#'   divergent identifiers and uncovered intervals (identical ones cost
#'   nothing more), each side of a row lists at most 100,000 bases, each
#'   identifier at most 10,000 rows, and a pair that does not re-align within
#'   the search window (a wrong file) ends in one `COMPLEX` row instead of
#'   quadratic work (see "Limits of the differences"). `FALSE` skips it.
#' @return An object of class `loomwise_audit`, a list with `state`
#'   (`"completed"` or `"invalid"`) and `diagnostics`, and, when completed,
#'   `outcomes` (a data frame, one row per identifier), `summary` (status
#'   counts), `statistics`, `telemetry` and `native_provenance`.
#'   [loomwise_outcomes] describes the columns of the outcomes;
#'   [print()][print.loomwise_audit()], [summary()][print.loomwise_audit()] and
#'   [plot()][plot.loomwise_audit()] show them, and [diagnostics()] lists the
#'   problems found in the inputs. Every result has `run`, the record of the
#'   run: `package_version`, `gfa`, `sources` (a data frame of the source files
#'   with their naming), `started` (UTC, ISO 8601) and `seconds` (wall-clock
#'   seconds of the `sources`, `graph` and `audit` stages, `NA` for a stage
#'   that did not run; with two or more threads the first two run at once).
#'   Under `scope = "graph"` the result also has `scope` and `not_in_graph`
#'   (one row per source record the graph does not embed: `identifier`,
#'   `source_index`, `source_length`). Under that scope, or when a source has a
#'   faidx index, `source_reads` tells how each source was read: `"index"`,
#'   or `"stream: "` and why the source was read whole (`"no index"`, an
#'   index older than its file, unreadable or disagreeing with it, a BGZF file
#'   without `.gzi`, plain gzip, which must be recompressed with `bgzip` before
#'   it can be indexed); an index never changes a verdict. An index is checked
#'   against its file before it is used: the records it lists, their order,
#'   lengths, offsets and line layout, the headers between them, and the end
#'   of the file. The records without bases that faidx indexes leave out are
#'   found there too. Sources with a usable index are
#'   not read before the audit: their problems (invalid nucleotides, a record
#'   that disagrees with the index, `"STALE_SOURCE_INDEX"`) are diagnostics all
#'   the same.
#'   [naming_hints()] pairs identifiers that match nowhere,
#'   and [write_audit()] writes the result as TSV or JSON. With
#'   `differences = TRUE` the result also has `differences` (see
#'   [differences()]) and `traversal_spans`: one row per traversal record of
#'   every compared identifier (`identifier`, `record_1based`, `record_type`,
#'   the source slice it addresses, `source_start_0based` and
#'   `source_end_0based_exclusive`, its part of the spelled sequence,
#'   `graph_start_0based` and `graph_end_0based_exclusive`, and `complete`,
#'   `FALSE` when its differences were listed only in part).
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(
#'   fasta_source(file.path(dir, "example_A.fa"), mode = "pansn", sample = "A",
#'                haplotype = 1),
#'   fasta_source(file.path(dir, "example_B.fa.gz"))
#' )
#' result <- audit_graph(file.path(dir, "example.gfa"), src,
#'                       statistics = "comprehensive")
#' result
#' summary(result)
#' head(as.data.frame(result)[, c("identifier", "status", "divergence_kind")])
#' @export
audit_graph <- function(gfa, sources, statistics = "basic", threads = 1L,
                        memory_bytes = 2^30, alignment_max_cells = 1e7, temp_dir = tempdir(),
                        path_subranges = FALSE, scope = "sources",
                        progress = getOption("loomwiseAudit.progress", interactive()),
                        differences = TRUE) {
  check_string(gfa)
  if (dir.exists(gfa)) {
    loomwise_abort("The GFA path is a folder, not a file: {.file {gfa}}", "input")
  }
  if (!file.exists(gfa)) loomwise_abort("GFA file not found: {.file {gfa}}", "input")
  if (is.character(sources)) sources <- fasta_source(sources)
  if (is.data.frame(sources)) sources <- read_source_sheet(sources)
  if (!inherits(sources, "loomwise_sources")) {
    loomwise_abort(paste("{.arg sources} must be made with fasta_source() or read_source_sheet(),",
                         "or be a data frame or a character vector of paths."), "argument")
  }
  memory_bytes <- check_audit_settings(threads, memory_bytes, alignment_max_cells, temp_dir,
                                       path_subranges, statistics, scope, differences)
  check_temp_dir(temp_dir)
  check_flag(progress)
  # The fields are named as the engine reads them, one style throughout (snake_case).
  request <- list(
    sources = unclass(sources),
    gfa = input_path(gfa),
    statistics = statistics,
    threads = as.numeric(threads),
    memory_bytes = as.numeric(memory_bytes),
    alignment_max_cells = as.numeric(alignment_max_cells),
    temp_dir = normalizePath(temp_dir, mustWork = TRUE),
    path_subranges = path_subranges,
    scope = scope,
    differences = differences
  )
  started <- Sys.time()
  reporter <- if (progress) progress_reporter() else NULL
  if (!is.null(reporter)) on.exit(reporter$done(), add = TRUE)
  result <- .Call(`_loomwiseAudit_audit`, request, reporter$update)
  result$run <- run_record(request, started, result$stage_seconds)
  result$stage_seconds <- NULL
  if (scope == "graph") result$scope <- scope
  structure(result, class = "loomwise_audit")
}

#' Outcomes of an audit as a data frame
#'
#' One row per identifier, in identifier order, with 41 columns: the status,
#' lengths, the first difference (`divergence_kind` `"BASE"`, `"END"` or
#' `"RANGE_LENGTH"`, with positions in source, traversal and segment
#' coordinates), the SHA-256 and BLAKE3 digests, and at the comprehensive level
#' the base counts of the comparison. Values that do not apply are `NA`.
#'
#' @param x A result of [audit_graph()].
#' @param ... Unused.
#' @return A data frame; it has no rows when the audit did not complete.
#'   [loomwise_outcomes] describes every column.
#' @export
as.data.frame.loomwise_audit <- function(x, ...) {
  if (identical(x$state, "completed")) return(x$outcomes)
  empty_outcomes()
}

#' Diagnostics of an audit
#'
#' Every problem found in the inputs, or failure of a stage, as one row.
#'
#' @param x A result of [audit_graph()].
#' @param ... Unused.
#' @return A data frame with columns `category`, `code`, `message`, `path`,
#'   `line`, `identifier`, `position`, `symbol` and `details` (the named
#'   details as `key=value` text, separated by `"; "`).
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(
#'   fasta_source(file.path(dir, "example_A.fa"), mode = "pansn", sample = "A",
#'                haplotype = 1),
#'   fasta_source(file.path(dir, "example_B.fa.gz"))
#' )
#' result <- audit_graph(file.path(dir, "example_invalid.gfa"), src)
#' result$state
#' diagnostics(result)[, c("code", "message", "line", "identifier")]
#' @export
diagnostics <- function(x, ...) UseMethod("diagnostics")

#' @rdname diagnostics
#' @export
diagnostics.loomwise_audit <- function(x, ...) {
  d <- x$diagnostics
  text <- function(field) vapply(d, function(e) as.character(e[[field]]), character(1))
  number <- function(field) vapply(d, function(e) as.numeric(e[[field]]), numeric(1))
  details <- vapply(d, function(e) {
    if (!length(e$details)) return("")
    paste(names(e$details), unlist(e$details), sep = "=", collapse = "; ")
  }, character(1))
  data.frame(category = text("category"), code = text("code"), message = text("message"),
             path = text("path"), line = number("line"), identifier = text("identifier"),
             position = number("position"), symbol = text("symbol"), details = details,
             stringsAsFactors = FALSE)
}

#' Print or summarise an audit
#'
#' `print()` gives the state and the count of every status, then what the
#' counts alone would hide: identical traversals that embed only part of their
#' source (ranged walks that leave source bases out, or walks without a range
#' that spell only a prefix), with the share of the source left out; the first
#' difference of each divergent identifier, including graphs that run past the
#' end of their source or stop short of it; when the audit listed its
#' differences, each divergent identifier's differences counted by kind and the
#' first three (ten in `summary()`), with their source position, kind, lengths
#' and shortened bases; the first few identifiers found on
#' one side only (`MISSING_PATH`, `MISSING_SOURCE`); and the diagnostics.
#' Under `scope = "graph"` it also counts the source records not in the graph
#' (`summary()` lists them) and names the sources read whole for want of a
#' usable index, with how to index them.
#' Long lists are cut, with a note of how many more there are.
#'
#' `summary()` returns an object whose print method shows the same, with
#' longer lists, plus the statistics over all identifiers (at the
#' comprehensive level) and the facts about the inputs: GFA version and
#' compression, numbers of P and W records, and the compression of every
#' FASTA file.
#'
#' @param x,object A result of [audit_graph()] (for `print.summary.loomwise_audit()`,
#'   a result of `summary()`).
#' @param ... Unused.
#' @return `print()` returns `x` invisibly. `summary()` returns an object of
#'   class `summary.loomwise_audit` holding the result.
#' @seealso [loomwise_outcomes] for every column of the outcomes,
#'   [plot.loomwise_audit()] to see them, [diagnostics()].
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(
#'   fasta_source(file.path(dir, "example_A.fa"), mode = "pansn", sample = "A",
#'                haplotype = 1),
#'   fasta_source(file.path(dir, "example_B.fa.gz"))
#' )
#' result <- audit_graph(file.path(dir, "example.gfa"), src,
#'                       statistics = "comprehensive")
#' print(result)
#' summary(result)
#' @name print.loomwise_audit
#' @export
print.loomwise_audit <- function(x, ...) {
  cat(format_audit(x, full = FALSE), sep = "\n")
  invisible(x)
}

#' @rdname print.loomwise_audit
#' @export
summary.loomwise_audit <- function(object, ...) {
  structure(list(audit = object), class = "summary.loomwise_audit")
}

#' @rdname print.loomwise_audit
#' @export
print.summary.loomwise_audit <- function(x, ...) {
  cat(format_audit(x$audit, full = TRUE), sep = "\n")
  invisible(x)
}

# The first difference of each divergent outcome of `div`, all of them when `full`, else the first
# ten; `label` (one per row of `div`) goes in front of a row's difference.
divergent_lines <- function(div, full, words = r_words, label = NULL) {
  if (!nrow(div)) return(character())
  shown <- if (full) div else utils::head(div, 10L)
  lead <- if (is.null(label)) "" else paste0(label[seq_len(nrow(shown))], ": ")
  c("Divergent identifiers (first difference):",
    paste0("  ", lead, vapply(seq_len(nrow(shown)), function(i) {
      divergence_text(shown[i, , drop = FALSE])
    }, character(1))),
    more_line(nrow(div) - nrow(shown), full, words))
}

# The lines that print() and summary() show: state, status counts, the first difference of each
# divergent identifier, the statistics (summary only) and the diagnostics.
format_audit <- function(x, full, words = r_words) {
  lines <- sprintf("loomwiseAudit result: %s", x$state)
  if (identical(x$state, "completed")) {
    s <- x$summary
    partial <- partly_embedded(x$outcomes)
    lines <- c(lines, sprintf(
      "  %d identifiers: %d identical%s, %d divergent, %d missing path, %d missing source",
      nrow(x$outcomes), as.integer(s$identical),
      if (nrow(partial)) sprintf(" (%d only partly embedded)", nrow(partial)) else "",
      as.integer(s$divergent), as.integer(s$missing_path), as.integer(s$missing_source)))
    lines <- c(lines, scope_lines(x, full, words))
    lines <- c(lines, format_partial(partial, full, words))
    lines <- c(lines, naming_hint_lines(x, words))
    lines <- c(lines, divergent_lines(x$outcomes[x$outcomes$status == "DIVERGENT", ,
                                                 drop = FALSE], full, words))
    if (!is.null(x$differences)) {
      lines <- c(lines, difference_lines(x$differences, full, words))
    }
    lines <- c(lines, format_missing(x$outcomes, full, words))
    if (full && length(x$statistics)) {
      g <- x$statistics$global
      lines <- c(lines, "Statistics over all identifiers:", sprintf(
        "  source bases %s, graph bases %s, matched %s, edit distance %s",
        fmt(g$source_bases), fmt(g$graph_bases), fmt(g$bases$matched), fmt(g$edit_distance)),
        sprintf("  alignments completed %s, unavailable %s; not embedded %s",
                fmt(g$completed_alignments), fmt(g$unavailable_alignments),
                fmt(g$bases$not_embedded)))
    }
    if (full) {
      p <- x$native_provenance
      lines <- c(lines, sprintf("Inputs: GFA %s (%s), %s P and %s W records; FASTA %s",
                                p$gfa_version, p$gfa_compression, fmt(p$path_records),
                                fmt(p$walk_records), paste(p$fasta_compressions, collapse = ", ")))
    }
  }
  d <- diagnostics.loomwise_audit(x)
  if (nrow(d)) {
    lines <- c(lines, sprintf("Diagnostics (%d):", nrow(d)), format_diagnostics(d, full, words),
               duplicate_name_lines(x, words), stale_index_lines(x, words))
  } else if (!identical(x$state, "completed")) {
    lines <- c(lines, "No diagnostics.")
  }
  lines
}

# One aligned row per diagnostic: where (file and line), code, then the identifier, message and
# extra context (symbol, position, details). Rows are not wrapped, however wide the console.
format_diagnostics <- function(d, full, words = r_words) {
  shown <- if (full) d else utils::head(d, 20L)
  parts <- diagnostic_parts(shown, full_path = FALSE)
  out <- sprintf("  %s  %s  %s", formatC(parts$where, width = -max(nchar(parts$where))),
                 formatC(shown$code, width = -max(nchar(shown$code))), parts$text)
  if (nrow(shown) < nrow(d)) {
    out <- c(out, sprintf("  ... and %d more (see %s)", nrow(d) - nrow(shown), words$diagnostics))
  }
  out
}

# The two parts of every diagnostic's line, for print(), summary() and the command line alike:
# where (the file, or only its name, and the line; "" when neither is known), and the text (the
# identifier, the message, then the position, symbol and details in parentheses).
diagnostic_parts <- function(d, full_path) {
  number <- function(x) format(x, trim = TRUE, scientific = FALSE)
  where <- ifelse(is.na(d$path), "", if (full_path) d$path else basename(d$path))
  where <- ifelse(is.na(d$line), where, paste0(where, ":", number(d$line)))
  context <- d$details
  add <- function(context, label, value) {
    ifelse(is.na(value), context,
           paste0(label, value, ifelse(nzchar(context), "; ", ""), context))
  }
  context <- add(context, "symbol ", ifelse(is.na(d$symbol), NA, sQuote(d$symbol, FALSE)))
  context <- add(context, "position ", ifelse(is.na(d$position), NA, number(d$position)))
  text <- ifelse(is.na(d$identifier), d$message, paste0(d$identifier, ": ", d$message))
  list(where = where, text = ifelse(nzchar(context), paste0(text, " (", context, ")"), text))
}

# A result that is not a verdict on the inputs: the run itself failed (the temporary store,
# memory, a whole stage, the native layer).
run_failed <- function(d) any(d$category %in% c("operational", "internal"))

fmt <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

# The absolute path of an input. A pipe (`<(zcat x.gfa.gz)`, /dev/stdin) has no name to resolve
# links to, so it is read under the name it was given.
input_path <- function(path) {
  full <- tryCatch(normalizePath(path, mustWork = TRUE), error = function(e) NULL,
                   warning = function(w) NULL)
  if (!is.null(full) && file.exists(full)) return(full)
  if (is_absolute_path(path)) path.expand(path) else file.path(getwd(), path)
}

# The outcomes table with no rows: its columns, named and typed as the engine writes them.
empty_outcomes <- function() .Call(`_loomwiseAudit_outcome_columns`)

# More workers than this only cost memory and scheduling: no machine this runs on has that many
# cores to give one audit. (How many the engine then starts is its own rule: no more than there
# are source records.)
max_threads <- 1024L

# The settings of an audit that can be checked anywhere, one check for audit_graph(),
# audit_graphs() (before it sends any job out) and the command line. A folder for temporary files
# is only looked for where the audit runs (a job's exists on the machine that runs it):
# check_temp_dir(). `names` says how the messages name the settings, by setting (the command line
# gives its options). Returns `memory_bytes` as bytes, invisibly.
check_audit_settings <- function(threads = 1L, memory_bytes = 0, alignment_max_cells = 0,
                                 temp_dir = "", path_subranges = FALSE, statistics, scope,
                                 differences, names = NULL,
                                 call = rlang::caller_env()) {
  name <- function(setting) if (is.null(names[[setting]])) setting else names[[setting]]
  check_count(threads, name("threads"), min = 1, max = max_threads, whole = TRUE, call = call)
  bytes <- check_size(memory_bytes, name("memory_bytes"), call = call)
  check_count(alignment_max_cells, name("alignment_max_cells"), whole = TRUE, call = call)
  check_string(temp_dir, name("temp_dir"), call = call)
  check_flag(path_subranges, name("path_subranges"), call = call)
  # Those a caller may leave out (audit_graphs() does), taking audit_graph()'s defaults.
  if (!missing(statistics)) {
    check_choice(statistics, engine_names("statistics"), name("statistics"), call = call)
  }
  if (!missing(scope)) check_choice(scope, engine_names("scope"), name("scope"), call = call)
  if (!missing(differences)) check_flag(differences, name("differences"), call = call)
  invisible(bytes)
}
