#' Write the differences of an audit as TSV, VCF, BED or PAF
#'
#' Writes what [differences()] lists in the formats the field reads, each on
#' the coordinates of the source assemblies.
#'
#' \describe{
#'   \item{`"tsv"`}{the whole table of [differences()], a header line, written
#'     as [write_audit()] writes the outcomes.}
#'   \item{`"vcf"`}{VCF 4.2, one record per edit (substitutions, insertions,
#'     deletions, complex regions): `CHROM` is the source record as named in
#'     its FASTA file, `REF` the source's bases and `ALT` the graph's, upper
#'     case. An insertion or deletion carries the source base before it, or at
#'     a record's first base the base after it, as VCF 4.2 asks; edits that
#'     touch are written as one record, since records may not overlap. `INFO`
#'     holds `KIND` (the kind of each edit of the record), `TRAVERSAL` (the
#'     identifier), `GRAPH_POS` (1-based, on its spelled sequence),
#'     `SEGMENT` (the segment and orientation where the graph side begins)
#'     and `SEGMENT_POS`; texts in `INFO` have `%`, `;`, `=`, `,` and blanks
#'     written `%XX`. The header has a `##contig` line with the length of every
#'     record of the file that the audit saw, and records are sorted by
#'     `CHROM` (in the order of the contig lines: record names sorted by their
#'     bytes) and `POS`. So `bcftools consensus -f SOURCE` applied to the
#'     (bgzipped and indexed) file spells each traversal that embeds its whole
#'     source record; for ranged walks and path fragments, the source slices
#'     they address (`bcftools consensus -r`). The uncovered kinds
#'     (`NOT_EMBEDDED`, `MISSING_PATH`) are no variants and are left out; the
#'     BED file has them.}
#'   \item{`"bed"`}{BED4 of every row: record, start, end (0-based, end
#'     exclusive), and the kind as name, sorted by record and position. An
#'     insertion is an interval of length zero at its point (start equals
#'     end, as BED allows), so that it covers no source base.}
#'   \item{`"paf"`}{PAF, one line per traversal record (see
#'     `x$traversal_spans`) against the slice of its source record it
#'     addresses: the query is the identifier's spelled sequence (its length,
#'     the record's start and end on it), strand `+`, the target is the source
#'     record (its length, the slice's start and end), then the matching
#'     bases, the alignment block length and mapping quality 255, and the tags
#'     `NM:i:` (edited bases) and `cg:Z:`, a CIGAR of `=`, `X`, `I` and `D`
#'     built from the differences (a complex region as `X` over the shorter
#'     side and `I` or `D` for the rest). Its lengths add up to both spans.}
#' }
#'
#' @section Source files:
#' VCF, BED and PAF name their sequences by the source file's own record
#' names, which per-haplotype assemblies share (each has its `chr1`), so each
#' describes one source file. `source` picks it, by its number in the
#' sources of the audit or by its path; with one source file it is the one.
#' A `path` with `{source}` in it writes one file for every source file (or
#' every one that `source` picks), `{source}` replaced by the file's name
#' without its folder and without `.fa`, `.fasta`, `.fna` or `.fas` and `.gz`
#' (`HG002.hap1.fa.gz` gives `HG002.hap1`); files whose names give the same
#' text are told apart by their number, `HG002.hap1.2`. Each of those files
#' then holds the records of that source file only. For the results of
#' [audit_graphs()] a source file audited by several graphs gets the
#' differences of all of them, and a source record is `MISSING_PATH` (once)
#' only when no graph names it. The TSV holds every source file, with
#' `source_index` and `source_record`.
#'
#' @section Bases that were cut:
#' A side longer than 100,000 bases is listed cut, and cannot be written
#' exactly. A deletion is then written as the symbolic allele `<DEL>` with
#' `END` and `SVLEN`, which needs no deleted bases and which
#' `bcftools consensus` applies; any other cut edit is left out of the VCF
#' with a warning (a symbolic `<INS>` carries no bases, and makes
#' `bcftools consensus` stop). An identifier whose list was cut (after 10,000
#' rows) gets a warning in VCF, and its traversal records whose own list was
#' cut (`complete` is `FALSE`) are left out of the PAF with a warning, since
#' their CIGAR is not known.
#'
#' Files are written whole or not at all, and checked before anything is
#' written, as [write_audit()] writes them; `"-"` is standard output.
#'
#' @param x A result of [audit_graph()] or [audit_graphs()] audited with
#'   `differences = TRUE`.
#' @param path Path of the file to write, `"-"` for standard output, or for
#'   VCF, BED and PAF a path with `{source}` in it, for one file per source
#'   file.
#' @param format `"tsv"`, `"vcf"`, `"bed"` or `"paf"`.
#' @param source For VCF, BED and PAF: the source file to write, as its number
#'   in the audit's sources or its path; `NULL` for the only one, or with
#'   `{source}` in `path`, every one.
#' @return The paths written, invisibly.
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(
#'   fasta_source(file.path(dir, "example_A.fa"), mode = "pansn", sample = "A",
#'                haplotype = 1),
#'   fasta_source(file.path(dir, "example_B.fa.gz"))
#' )
#' result <- audit_graph(file.path(dir, "example.gfa"), src)
#' out <- tempfile("differences-")
#' dir.create(out)
#' write_differences(result, file.path(out, "all.tsv"))
#' write_differences(result, file.path(out, "{source}.vcf"), "vcf")
#' write_differences(result, file.path(out, "example_B.bed"), "bed", source = 2)
#' list.files(out)
#' readLines(file.path(out, "example_B.bed"))
#' unlink(out, recursive = TRUE)
#' @export
write_differences <- function(x, path, format = c("tsv", "vcf", "bed", "paf"), source = NULL) {
  format <- match.arg(format)
  if (!inherits(x, c("loomwise_audit", "loomwise_audits"))) {
    loomwise_abort("{.arg x} must be a result of audit_graph() or audit_graphs().", "argument")
  }
  check_string(path)
  texts <- difference_texts(x, path, format, source)
  for (t in texts) write_text(t$text, t$path)
  invisible(vapply(texts, `[[`, "", "path"))
}

# What writing `path` in `format` makes, not yet written: each target (checked, or "-") with its
# lines.
difference_texts <- function(x, path, format, source = NULL, call = rlang::caller_env()) {
  if (format == "tsv") {
    if (!is.null(source)) {
      loomwise_abort("{.arg source} is for VCF, BED and PAF: the TSV holds every source.",
                     "argument", call = call)
    }
    if (!identical(path, "-")) path <- output_target(path, call)
    return(list(list(path = path, text = table_tsv(differences(x)))))
  }
  lapply(difference_files(x, path, source, call), function(f) {
    list(path = f$path, text = switch(format, vcf = vcf_lines(f$view), bed = bed_lines(f$view),
                                      paf = paf_lines(f$view)))
  })
}

# The files that writing `path` for `source` makes: each a path, checked, and the source file's
# view. Every target is checked before any is written.
difference_files <- function(x, path, source, call = rlang::caller_env()) {
  refuse <- function(message) {
    loomwise_abort(message, "argument", call = call, .envir = parent.frame())
  }
  views <- source_views(x, call)
  if (!length(views)) refuse("The result has no source files to write.")
  paths <- vapply(views, `[[`, "", "path")
  chosen <- seq_along(views)
  if (!is.null(source)) {
    if (is.numeric(source) && length(source) >= 1L && !anyNA(source) &&
        all(source == trunc(source) & source >= 1 & source <= length(views))) {
      chosen <- unique(as.integer(source))
    } else if (is.character(source) && !anyNA(source)) {
      chosen <- match(normalizePath(source, mustWork = FALSE), paths)
      if (anyNA(chosen)) {
        unread <- source[is.na(chosen)][1]
        refuse(c("{.arg source} names a file the audit did not read: {.file {unread}}.",
                 "i" = "Its sources are {.file {paths}}."))
      }
    } else {
      refuse("{.arg source} must be source numbers from 1 to {length(views)} or source paths.")
    }
  }
  template <- grepl("{source}", path, fixed = TRUE)
  if (!template && length(chosen) > 1L) {
    example <- "differences.{source}.vcf"
    refuse(c("The audit read {length(chosen)} source files, whose record names may repeat.",
             "i" = paste("Give {.arg source}, or a path with {{source}} in it for one file each",
                         "(such as {.val {example}}).")))
  }
  if (identical(path, "-") && template) refuse("Standard output takes one file.")
  stems <- source_stems(paths)
  lapply(chosen, function(i) {
    target <- if (template) gsub("{source}", stems[i], path, fixed = TRUE) else path
    if (!identical(target, "-")) target <- output_target(target, call)
    list(path = target, view = views[[i]])
  })
}

# A file's name without its folder and its FASTA and compression extensions; names that repeat
# get the file's number.
source_stems <- function(paths) {
  stems <- sub("\\.(gz|bgz|bgzf)$", "", basename(paths), ignore.case = TRUE)
  stems <- sub("\\.(fa|fasta|fna|fas)$", "", stems, ignore.case = TRUE)
  again <- stems %in% stems[duplicated(stems)]
  stems[again] <- paste0(stems[again], ".", seq_along(stems)[again])
  stems
}

# One element per distinct source file (by its full path) of a result, or of the completed
# results of many graphs: its path, the records the audit saw with their lengths, its
# differences and the traversal spans of the identifiers it carries.
source_views <- function(x, call = rlang::caller_env()) {
  results <- if (inherits(x, "loomwise_audits")) Filter(completed_audit, x$results) else list(x)
  views <- list()
  for (g in seq_along(results)) {
    r <- results[[g]]
    if (is.null(r$differences)) {
      no_differences(call)
    }
    s <- r$run$sources
    for (k in seq_len(nrow(s))) {
      key <- normalizePath(s$path[k], mustWork = FALSE)
      part <- source_view(r, k, s[k, , drop = FALSE])
      part$rows$.graph <- rep(g, nrow(part$rows))
      v <- views[[key]]
      views[[key]] <- if (is.null(v)) c(list(path = key), part) else {
        list(path = key, contigs = unique(rbind(v$contigs, part$contigs)),
             rows = rbind(v$rows, part$rows), spans = rbind(v$spans, part$spans))
      }
    }
  }
  if (length(results) > 1L) {
    # A record is missing only when no graph names it, and then once, however many graphs
    # leave it out.
    embedded <- unique(unlist(lapply(results, function(r) {
      r$outcomes$identifier[r$outcomes$status %in% c("IDENTICAL", "DIVERGENT")]
    })))
    views <- lapply(views, function(v) {
      missing <- v$rows$kind == "MISSING_PATH"
      drop <- missing & (v$rows$identifier %in% embedded |
                           duplicated(ifelse(missing, v$rows$identifier, NA), incomparables = NA))
      v$rows <- v$rows[!drop, , drop = FALSE]
      v
    })
  }
  unname(views)
}

source_view <- function(r, k, naming) {
  o <- r$outcomes
  here <- o[which(o$source_index == k & !is.na(o$source_length)), , drop = FALSE]
  seen <- data.frame(identifier = here$identifier, length = here$source_length,
                     stringsAsFactors = FALSE)
  if (!is.null(r$not_in_graph)) {
    n <- r$not_in_graph[r$not_in_graph$source_index == k, , drop = FALSE]
    seen <- rbind(seen, data.frame(identifier = n$identifier, length = n$source_length,
                                   stringsAsFactors = FALSE))
  }
  contigs <- data.frame(record = source_records(seen$identifier, naming), length = seen$length,
                        stringsAsFactors = FALSE)
  d <- r$differences
  rows <- d[which(d$source_index == k), , drop = FALSE]
  spans <- r$traversal_spans %||% empty_traversal_spans()
  compared <- here[here$status %in% c("IDENTICAL", "DIVERGENT"), , drop = FALSE]
  at <- match(spans$identifier, compared$identifier)
  spans <- spans[!is.na(at), , drop = FALSE]
  at <- at[!is.na(at)]
  spans$source_record <- source_records(spans$identifier, naming)
  spans$query_length <- compared$graph_length[at]
  spans$target_length <- compared$source_length[at]
  list(contigs = contigs, rows = rows, spans = spans)
}

# The record names behind identifiers of one source file, whose naming is the row `naming`.
source_records <- function(identifiers, naming) {
  record_names(identifiers, naming[rep(1L, length(identifiers)), , drop = FALSE])
}

# Record names in the order of their bytes, as contig lines and records are written.
byte_order <- function(names) order(names, method = "radix")

# --- VCF ---------------------------------------------------------------------------------------

vcf_lines <- function(view) {
  contigs <- view$contigs[byte_order(view$contigs$record), , drop = FALSE]
  # The note of a cut list is on the identifier's last row, an edit or an uncovered interval.
  cut_lists <- unique(view$rows$identifier[!is.na(view$rows$note) &
                                             grepl("list cut", view$rows$note, fixed = TRUE)])
  rows <- view$rows[view$rows$kind %in% edit_kinds, , drop = FALSE]
  # A record that two graphs embed would get overlapping records: the first graph's are kept.
  first_graph <- tapply(rows$.graph, rows$identifier, min)
  twice <- rows$.graph != first_graph[rows$identifier]
  if (any(twice)) {
    shared <- unique(rows$identifier[twice])
    shown <- paste(utils::head(shared, 5L), collapse = ", ")
    cli::cli_warn(paste("{shown} {qty(length(shared))}{?is/are} embedded by several graphs:",
                        "the VCF holds the differences of the first graph that embeds each."))
    rows <- rows[!twice, , drop = FALSE]
  }
  cut_lists <- intersect(cut_lists, rows$identifier)
  if (length(cut_lists)) {
    shown <- paste(utils::head(cut_lists, 5L), collapse = ", ")
    cli::cli_warn(paste("The differences of {shown} were listed only in part (see their note):",
                        "the VCF holds the listed ones."))
  }
  records <- vcf_records(rows)
  header <- c("##fileformat=VCFv4.2",
              sprintf("##source=loomwiseAudit %s", utils::packageVersion("loomwiseAudit")),
              sprintf("##reference=file://%s", view$path),
              sprintf("##contig=<ID=%s,length=%.0f>", contigs$record, contigs$length),
              vcf_info_header,
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
  if (!nrow(records)) return(header)
  records <- records[order(match(records$chrom, contigs$record), records$pos), , drop = FALSE]
  c(header, sprintf("%s\t%.0f\t.\t%s\t%s\t.\t.\t%s", records$chrom, records$pos, records$ref,
                    records$alt, records$info))
}

vcf_info_header <- c(
  paste0("##INFO=<ID=KIND,Number=.,Type=String,Description=\"Kind of each difference the ",
         "record holds: SUBSTITUTION, INSERTION, DELETION or COMPLEX\">"),
  paste0("##INFO=<ID=TRAVERSAL,Number=1,Type=String,Description=\"Identifier of the graph ",
         "traversal that differs from the source record\">"),
  paste0("##INFO=<ID=GRAPH_POS,Number=1,Type=Integer,Description=\"1-based position on the ",
         "traversal's spelled sequence where its side of the record begins\">"),
  paste0("##INFO=<ID=SEGMENT,Number=1,Type=String,Description=\"Segment and orientation of ",
         "the step where the graph side begins\">"),
  paste0("##INFO=<ID=SEGMENT_POS,Number=1,Type=Integer,Description=\"1-based position on ",
         "that segment's stored sequence\">"),
  "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of a symbolic allele\">",
  "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Last source base a symbolic allele spans\">",
  "##INFO=<ID=SVLEN,Number=1,Type=Integer,Description=\"Length change of a symbolic allele\">",
  "##ALT=<ID=DEL,Description=\"Deletion of source bases longer than the bases listed\">"
)

# The VCF records of the edit rows of one source file: rows that touch (one ends where the next
# starts) become one record, since the anchor base of an indel must not be another record's.
vcf_records <- function(rows) {
  empty <- data.frame(chrom = character(), pos = numeric(), ref = character(),
                      alt = character(), info = character(), stringsAsFactors = FALSE)
  if (!nrow(rows)) return(empty)
  rows <- rows[order(rows$identifier, rows$source_start_0based, rows$graph_start_0based,
                     method = "radix"), , drop = FALSE]
  n <- nrow(rows)
  joins <- c(FALSE, rows$identifier[-1] == rows$identifier[-n] &
               rows$source_start_0based[-1] <= rows$source_end_0based_exclusive[-n])
  cluster <- cumsum(!joins)
  out <- vector("list", max(cluster))
  left_out <- character()
  for (c in seq_along(out)) {
    g <- rows[cluster == c, , drop = FALSE]
    record <- vcf_record(g)
    if (is.character(record)) left_out <- c(left_out, record) else out[[c]] <- record
  }
  if (length(left_out)) {
    reasons <- paste(unique(left_out), collapse = "; ")
    cli::cli_warn("{length(left_out)} difference{?s} could not be written to the VCF: {reasons}.")
  }
  do.call(rbind, c(list(empty), out))
}

# One VCF record of touching edit rows `g` of one identifier, or why it cannot be written.
vcf_record <- function(g) {
  first <- g[1, , drop = FALSE]
  last <- g[nrow(g), , drop = FALSE]
  start <- first$source_start_0based
  end <- last$source_end_0based_exclusive
  info <- paste0("KIND=", paste(g$kind, collapse = ","),
                 ";TRAVERSAL=", info_text(first$identifier),
                 if (!is.na(first$graph_start_0based)) {
                   sprintf(";GRAPH_POS=%.0f", first$graph_start_0based + 1)
                 },
                 if (!is.na(first$segment)) {
                   paste0(";SEGMENT=", info_text(paste0(first$segment, first$orientation)),
                          sprintf(";SEGMENT_POS=%.0f", first$segment_position_1based))
                 })
  record <- function(pos, ref, alt, extra = "") {
    data.frame(chrom = first$source_record, pos = pos, ref = toupper(ref), alt = toupper(alt),
               info = paste0(info, extra), stringsAsFactors = FALSE)
  }
  before <- first$base_before
  after <- last$base_after
  if (any(bases_cut(g))) {
    if (nrow(g) == 1L && g$kind == "DELETION" && !is.na(before)) {
      return(record(start, before, "<DEL>",
                    sprintf(";SVTYPE=DEL;END=%.0f;SVLEN=%.0f", end, -(end - start))))
    }
    return(sprintf("%s at %s:%s, bases cut", paste(unique(g$kind), collapse = "+"),
                   first$source_record, fmt(start + 1)))
  }
  ref <- paste(g$source_bases, collapse = "")
  alt <- paste(g$graph_bases, collapse = "")
  if (nzchar(ref) && nzchar(alt)) return(record(start + 1, ref, alt))
  if (!is.na(before)) return(record(start, paste0(before, ref), paste0(before, alt)))
  if (!is.na(after)) return(record(start + 1, paste0(ref, after), paste0(alt, after)))
  sprintf("%s of the whole record %s", paste(unique(g$kind), collapse = "+"), first$source_record)
}

# A text as an INFO value can hold it: the characters that separate values, '%' and blanks as
# %XX.
info_text <- function(text) {
  special <- c("%", ";", "=", ",", " ", "\t")
  for (ch in special) {
    text <- gsub(ch, sprintf("%%%02X", utf8ToInt(ch)), text, fixed = TRUE, useBytes = TRUE)
  }
  text
}

# --- BED ---------------------------------------------------------------------------------------

bed_lines <- function(view) {
  rows <- view$rows
  if (!nrow(rows)) return(character())
  rows <- rows[order(rows$source_record, rows$source_start_0based,
                     rows$source_end_0based_exclusive, method = "radix"), , drop = FALSE]
  sprintf("%s\t%.0f\t%.0f\t%s", rows$source_record, rows$source_start_0based,
          rows$source_end_0based_exclusive, rows$kind)
}

# --- PAF ---------------------------------------------------------------------------------------

paf_lines <- function(view) {
  spans <- view$spans
  if (!nrow(spans)) return(character())
  rows <- view$rows[view$rows$kind %in% edit_kinds, , drop = FALSE]
  key <- paste(rows$identifier, rows$record_1based, sep = "\r")
  by_record <- split(seq_len(nrow(rows)), key)
  lines <- character(nrow(spans))
  left_out <- character()
  for (i in seq_len(nrow(spans))) {
    s <- spans[i, , drop = FALSE]
    inside <- rows[by_record[[paste(s$identifier, s$record_1based, sep = "\r")]] %||% integer(), ,
                   drop = FALSE]
    ops <- if (isTRUE(s$complete)) cigar_ops(s, inside) else NULL
    if (is.null(ops)) {
      left_out <- c(left_out, sprintf("%s (record %s)", s$identifier, fmt(s$record_1based)))
      next
    }
    matches <- sum(ops$length[ops$op == "="])
    lines[i] <- paste(
      s$identifier, sprintf("%.0f", s$query_length), sprintf("%.0f", s$graph_start_0based),
      sprintf("%.0f", s$graph_end_0based_exclusive), "+", s$source_record,
      sprintf("%.0f", s$target_length), sprintf("%.0f", s$source_start_0based),
      sprintf("%.0f", s$source_end_0based_exclusive), sprintf("%.0f", matches),
      sprintf("%.0f", sum(ops$length)), "255",
      sprintf("NM:i:%.0f", sum(ops$length[ops$op != "="])),
      paste0("cg:Z:", paste0(sprintf("%.0f", ops$length), ops$op, collapse = "")), sep = "\t")
  }
  if (length(left_out)) {
    shown <- paste(utils::head(left_out, 5L), collapse = ", ")
    cli::cli_warn(paste("{length(left_out)} traversal record{?s} {?is/are} left out of the PAF:",
                        "{shown}, whose differences were listed only in part."))
  }
  lines[nzchar(lines)]
}

# The CIGAR operations of one traversal record `s` from its edit rows, or NULL when they do not
# add up to both its spans (a list the engine did not give whole).
cigar_ops <- function(s, rows) {
  rows <- rows[order(rows$source_start_0based, rows$graph_start_0based), , drop = FALSE]
  t <- s$source_start_0based
  q <- s$graph_start_0based
  op <- character()
  len <- numeric()
  add <- function(o, n) {
    if (n <= 0) return()
    if (length(op) && op[length(op)] == o) {
      len[length(len)] <<- len[length(len)] + n
    } else {
      op <<- c(op, o)
      len <<- c(len, n)
    }
  }
  for (i in seq_len(nrow(rows))) {
    r <- rows[i, , drop = FALSE]
    same <- r$source_start_0based - t
    if (same < 0 || r$graph_start_0based - q != same) return(NULL)
    add("=", same)
    a <- r$source_length
    b <- r$graph_length
    add("X", min(a, b))
    add("D", a - min(a, b))
    add("I", b - min(a, b))
    t <- r$source_end_0based_exclusive
    q <- r$graph_end_0based_exclusive
  }
  rest <- s$source_end_0based_exclusive - t
  if (rest < 0 || s$graph_end_0based_exclusive - q != rest) return(NULL)
  add("=", rest)
  data.frame(op = op, length = len, stringsAsFactors = FALSE)
}
