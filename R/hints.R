#' Pair unmatched identifiers that hold the same sequence
#'
#' A graph built from renamed (or not yet renamed) assemblies gives an audit in
#' which nothing matches: every traversal is `MISSING_SOURCE` and every source
#' sequence `MISSING_PATH`, although both sides hold the same sequences. This
#' pairs each `MISSING_SOURCE` identifier with the `MISSING_PATH` identifier
#' whose source SHA-256 equals its graph SHA-256 and, when a naming mode of
#' [fasta_source()] turns the source record's name into the graph's
#' identifier, gives that call. Where several sequences are equal, they pair
#' off in identifier order.
#'
#' @param x A result of [audit_graph()].
#' @return A data frame with one row per `MISSING_SOURCE` identifier:
#'   `graph_identifier`, `source_identifier` (the paired `MISSING_PATH`
#'   identifier, `NA` when no source holds the same sequence), `source_path`,
#'   `sha256` and `call` (the [fasta_source()] call that names the source as
#'   the graph does, `NA` when no naming mode can).
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' result <- audit_graph(file.path(dir, "example.gfa"), file.path(dir, "example_A.fa"))
#' naming_hints(result)
#' @export
naming_hints <- function(x) {
  empty <- data.frame(graph_identifier = character(), source_identifier = character(),
                      source_path = character(), sha256 = character(), call = character(),
                      stringsAsFactors = FALSE)
  if (!identical(x$state, "completed")) return(empty)
  out <- x$outcomes
  graph_side <- out[out$status == "MISSING_SOURCE", , drop = FALSE]
  if (!nrow(graph_side)) return(empty)
  source_side <- out[out$status == "MISSING_PATH", , drop = FALSE]
  sources <- x$run$sources
  used <- character()
  paired <- lapply(seq_len(nrow(graph_side)), function(i) {
    id <- graph_side$identifier[i]
    digest <- graph_side$graph_sha256[i]
    candidates <- source_side[!is.na(source_side$source_sha256) &
                                source_side$source_sha256 == digest, , drop = FALSE]
    if (!nrow(candidates)) return(list(NA_character_, NA_character_, NA_character_))
    calls <- vapply(seq_len(nrow(candidates)), function(j) {
      source <- sources[candidates$source_index[j], , drop = FALSE]
      naming_call(id, record_name(candidates$identifier[j], source), source$path)
    }, character(1))
    # Equal sequences under several names: prefer the one a naming mode explains, then one not
    # paired yet, so that equal sequences on both sides pair off in identifier order.
    rank <- order(is.na(calls), candidates$identifier %in% used)
    j <- rank[1]
    used <<- c(used, candidates$identifier[j])
    list(candidates$identifier[j], sources$path[candidates$source_index[j]], calls[j])
  })
  column <- function(k) vapply(paired, function(p) p[[k]], character(1))
  data.frame(graph_identifier = graph_side$identifier, source_identifier = column(1),
             source_path = column(2), sha256 = graph_side$graph_sha256, call = column(3),
             stringsAsFactors = FALSE)
}

# The FASTA record name behind a source identifier: the identifier less what its naming mode put
# in front.
record_name <- function(identifier, source) {
  lead <- switch(source$mode,
                 pansn = paste0(source$sample, "#", source$haplotype, "#"),
                 prefix = source$prefix,
                 "")
  if (nzchar(lead) && startsWith(identifier, lead)) substring(identifier, nchar(lead) + 1L)
  else identifier
}

# The fasta_source() call under which record `name` of file `path` is identified as `target`,
# or NA when no naming mode gives it.
naming_call <- function(target, name, path) {
  quote_text <- function(s) encodeString(s, quote = "\"")
  if (identical(target, name)) return(sprintf("fasta_source(%s)", quote_text(path)))
  if (!nzchar(name) || !endsWith(target, name)) return(NA_character_)
  lead <- substr(target, 1L, nchar(target) - nchar(name))
  pansn <- regmatches(lead, regexec("^([^#]+)#([^#]+)#$", lead))[[1]]
  if (length(pansn)) {
    return(sprintf("fasta_source(%s, mode = \"pansn\", sample = %s, haplotype = %s)",
                   quote_text(path), quote_text(pansn[2]), quote_text(pansn[3])))
  }
  sprintf("fasta_source(%s, mode = \"prefix\", prefix = %s)", quote_text(path),
          quote_text(lead))
}

# Lines for print(): when at most half of the smaller side found a partner, say so, show a few
# names of each side, and point to the pairs found by digest.
naming_hint_lines <- function(x) {
  c(fragment_hint_line(x), naming_mismatch_lines(x))
}

# Graph identifiers written name[start-end] without a source: fragments of a path, as some tools
# write them, that the audit compares only when asked to.
fragment_hint_line <- function(x) {
  out <- x$outcomes
  ids <- out$identifier[out$status == "MISSING_SOURCE"]
  parts <- regmatches(ids, regexec("^(.+)\\[([0-9]+)-([0-9]+)\\]$", ids))
  fragment <- vapply(parts, function(p) {
    length(p) == 4L && as.numeric(p[3]) < as.numeric(p[4])
  }, logical(1))
  if (!any(fragment)) return(character())
  sprintf(paste0("  %d graph identifier%s look%s like path fragments name[start-end] ",
                 "(e.g. %s): audit_graph(path_subranges = TRUE) compares them with name."),
          sum(fragment), if (sum(fragment) == 1L) "" else "s",
          if (sum(fragment) == 1L) "s" else "", ids[fragment][1])
}

naming_mismatch_lines <- function(x) {
  out <- x$outcomes
  matched <- sum(out$status %in% c("IDENTICAL", "DIVERGENT"))
  graph_only <- out$identifier[out$status == "MISSING_SOURCE"]
  source_only <- out$identifier[out$status == "MISSING_PATH"]
  graph_ids <- matched + length(graph_only)
  source_ids <- matched + length(source_only)
  if (!length(graph_only) || !length(source_only) || matched > min(graph_ids, source_ids) / 2) {
    return(character())
  }
  few <- function(ids) {
    shown <- utils::head(ids, 3L)
    paste0(paste(shown, collapse = ", "),
           if (length(ids) > length(shown)) sprintf(", ... (%d)", length(ids)) else "")
  }
  lines <- c(sprintf("Few identifiers match: %d of %d graph and %d source identifiers.",
                     matched, graph_ids, source_ids),
             sprintf("  graph only:  %s", few(graph_only)),
             sprintf("  source only: %s", few(source_only)))
  hints <- naming_hints(x)
  paired <- sum(!is.na(hints$source_identifier))
  if (paired) {
    lines <- c(lines, sprintf(
      "  %d graph identifier%s hold%s a source sequence under another name: see naming_hints().",
      paired, if (paired == 1L) "" else "s", if (paired == 1L) "s" else ""))
    calls <- unique(stats::na.omit(hints$call))
    if (length(calls)) {
      lines <- c(lines, "  These sources would match as:", paste0("    ", utils::head(calls, 3L)))
      if (length(calls) > 3L) lines <- c(lines, sprintf("    ... (%d calls)", length(calls)))
    }
  }
  lines
}
