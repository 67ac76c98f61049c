#' Pair unmatched identifiers that hold the same sequence
#'
#' A graph built from renamed (or not yet renamed) assemblies gives an audit in
#' which nothing matches: every traversal is `MISSING_SOURCE` and every source
#' sequence `MISSING_PATH`, although both sides hold the same sequences. This
#' pairs each `MISSING_SOURCE` identifier with the `MISSING_PATH` identifier
#' whose source SHA-256 equals its graph SHA-256 and, when a naming mode of
#' [fasta_source()] turns the source record's name into the graph's
#' identifier, gives that call. Where several sequences are equal, they pair
#' off in identifier order. A graph identifier that no source sequence equals
#' is paired by name: with a source of the same length whose record name a
#' naming mode turns into the graph's identifier (a renamed assembly that also
#' differs). Under `scope = "graph"` the source records a graph does not
#' embed are not hashed: they pair by name and length only, so a sample
#' misspelt in a sheet still gives the corrected naming.
#'
#' For many graphs (a result of [audit_graphs()] or [combine_audits()]), each
#' graph's identifiers without source are paired with the source records that
#' no graph embeds, and the table has a first column `graph`.
#'
#' @param x A result of [audit_graph()], [audit_graphs()] or
#'   [combine_audits()].
#' @return A data frame with one row per `MISSING_SOURCE` identifier:
#'   `graph_identifier`, `source_identifier` (the paired `MISSING_PATH`
#'   identifier, `NA` when none pairs), `source_path`, `sha256` (of the graph
#'   sequence), `call` (the [fasta_source()] call that names the source as the
#'   graph does, `NA` when no naming mode can) and `paired_by` (`"sequence"`,
#'   `"name and length"`, or `NA`).
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' result <- audit_graph(file.path(dir, "example.gfa"), file.path(dir, "example_A.fa"))
#' naming_hints(result)
#' @export
naming_hints <- function(x) {
  if (inherits(x, "loomwise_audits")) return(audits_naming_pairs(x)$hints)
  naming_pairs(x)$hints
}

# What naming_hints() returns (`hints`), with the naming of each of its rows (`namings`: a list
# of what namings_of() gives, NULL where no naming mode names the source as the graph does), for
# print() to write in its own words. The source records a graph identifier may pair with are the
# missing paths, and under the scope "graph" the records not in the graph too: those are not
# hashed, so they pair by name and length only.
naming_pairs <- function(x, candidates = NULL) {
  if (!identical(x$state, "completed")) return(empty_naming_pairs())
  out <- x$outcomes
  graph_side <- out[out$status == "MISSING_SOURCE", , drop = FALSE]
  if (!nrow(graph_side)) return(empty_naming_pairs())
  source_side <- out[out$status == "MISSING_PATH",
                     c("identifier", "source_index", "source_length", "source_sha256"),
                     drop = FALSE]
  left <- x$not_in_graph
  if (!is.null(left) && nrow(left)) {
    if (!is.null(candidates)) left <- left[left$identifier %in% candidates, , drop = FALSE]
    source_side <- rbind(source_side, data.frame(
      identifier = left$identifier, source_index = left$source_index,
      source_length = left$source_length, source_sha256 = rep(NA_character_, nrow(left)),
      stringsAsFactors = FALSE))
  }
  pair_identifiers(graph_side, source_side, x$run$sources)
}

empty_naming_pairs <- function() {
  list(hints = data.frame(graph_identifier = character(), source_identifier = character(),
                          source_path = character(), sha256 = character(), call = character(),
                          paired_by = character(), stringsAsFactors = FALSE),
       namings = list())
}

# The pairs of many graphs' results, each graph's identifiers without source paired with the
# source records that no graph embeds (a record another graph embeds is that graph's), with a
# first column `graph`.
audits_naming_pairs <- function(x) {
  loose <- x$combined$identifier[is.na(x$combined$graph)]
  if (!is.null(x$not_in_graphs)) loose <- c(loose, x$not_in_graphs$identifier)
  parts <- lapply(seq_along(x$results), function(i) {
    r <- x$results[[i]]
    if (!completed_audit(r)) return(NULL)
    p <- naming_pairs(r, candidates = loose)
    if (!nrow(p$hints)) return(NULL)
    p$hints <- cbind(graph = rep(x$jobs$graph[i], nrow(p$hints)), p$hints,
                     stringsAsFactors = FALSE)
    p
  })
  parts <- Filter(Negate(is.null), parts)
  empty <- empty_naming_pairs()
  hints <- do.call(rbind, c(list(cbind(graph = character(), empty$hints,
                                       stringsAsFactors = FALSE)),
                            lapply(parts, `[[`, "hints")))
  rownames(hints) <- NULL
  # c() keeps the NULL namings that unlist() would drop.
  list(hints = hints, namings = do.call(c, c(list(list()), lapply(parts, `[[`, "namings"))))
}

# Each row of `graph_side` (outcomes without source) paired with a row of `source_side`
# (identifier, source_index, source_length, source_sha256 of records without path) of the
# sources `sources` (as the run record lists them).
pair_identifiers <- function(graph_side, source_side, sources) {
  namings_for <- function(id, candidates) {
    namings_of(rep(id, nrow(candidates)), candidates$identifier,
               sources[candidates$source_index, , drop = FALSE])
  }
  calls_of <- function(namings, candidates) {
    vapply(seq_along(namings), function(j) {
      if (is.null(namings[[j]])) return(NA_character_)
      source_call(sources$path[candidates$source_index[j]], namings[[j]])
    }, character(1))
  }
  used <- character()
  paired <- lapply(seq_len(nrow(graph_side)), function(i) {
    id <- graph_side$identifier[i]
    digest <- graph_side$graph_sha256[i]
    candidates <- source_side[!is.na(source_side$source_sha256) &
                                source_side$source_sha256 == digest, , drop = FALSE]
    if (!nrow(candidates)) return(NULL)
    namings <- namings_for(id, candidates)
    calls <- calls_of(namings, candidates)
    # Equal sequences under several names: prefer the one a naming mode explains, then one not
    # paired yet, so that equal sequences on both sides pair off in identifier order.
    rank <- order(is.na(calls), candidates$identifier %in% used)
    j <- rank[1]
    used <<- c(used, candidates$identifier[j])
    list(candidates$identifier[j], sources$path[candidates$source_index[j]], calls[j],
         "sequence", namings[[j]])
  })
  # What no sequence pairs, a name may: a source of the same length that a naming mode turns
  # into the graph's identifier, and that no other graph identifier took.
  for (i in which(vapply(paired, is.null, logical(1)))) {
    id <- graph_side$identifier[i]
    candidates <- source_side[!source_side$identifier %in% used &
                                !is.na(source_side$source_length) &
                                source_side$source_length == graph_side$graph_length[i], ,
                              drop = FALSE]
    if (!nrow(candidates)) next
    namings <- namings_for(id, candidates)
    calls <- calls_of(namings, candidates)
    j <- which(!is.na(calls))[1]
    if (is.na(j)) next
    used <- c(used, candidates$identifier[j])
    paired[[i]] <- list(candidates$identifier[j], sources$path[candidates$source_index[j]],
                        calls[j], "name and length", namings[[j]])
  }
  column <- function(k) {
    vapply(paired, function(p) if (is.null(p)) NA_character_ else p[[k]], character(1))
  }
  list(hints = data.frame(graph_identifier = graph_side$identifier,
                          source_identifier = column(1), source_path = column(2),
                          sha256 = graph_side$graph_sha256, call = column(3),
                          paired_by = column(4), stringsAsFactors = FALSE),
       namings = lapply(paired, function(p) p[[5]]))
}

# For each i: the naming under which the record behind `identifiers[i]`, a sequence of the
# source in row i of `sources` (as the run record lists them), would be identified as
# `targets[i]`: a list of mode, sample, haplotype and prefix, or NULL when no naming mode gives it.
namings_of <- function(targets, identifiers, sources) {
  rows <- lapply(seq_len(nrow(sources)), function(i) as.list(sources[i, , drop = FALSE]))
  namings <- .Call(`_loomwiseAudit_namings`, as.character(targets), as.character(identifiers),
                   rows)
  lapply(seq_along(targets), function(i) {
    if (is.na(namings$mode[i])) return(NULL)
    lapply(namings, `[[`, i)
  })
}

# The fasta_source() call under which record `name` of file `path` is identified as `target`,
# or NA when no naming mode gives it.
naming_call <- function(target, name, path) {
  source <- data.frame(path = path, mode = "none", sample = "", haplotype = "", prefix = "",
                       stringsAsFactors = FALSE)
  naming <- namings_of(target, name, source)[[1]]
  if (is.null(naming)) return(NA_character_)
  source_call(path, naming)
}

source_call <- function(path, naming) {
  quote_text <- function(s) encodeString(s, quote = "\"")
  switch(naming$mode,
    none = sprintf("fasta_source(%s)", quote_text(path)),
    pansn = sprintf("fasta_source(%s, mode = \"pansn\", sample = %s, haplotype = %s)",
                    quote_text(path), quote_text(naming$sample), quote_text(naming$haplotype)),
    prefix = sprintf("fasta_source(%s, mode = \"prefix\", prefix = %s)", quote_text(path),
                     quote_text(naming$prefix)))
}

# The same naming as a row of a sample sheet (path, mode, sample, haplotype, prefix).
sheet_row <- function(path, naming) {
  paste(path, naming$mode, naming$sample, naming$haplotype, naming$prefix, sep = "\t")
}

# How print() and the command line point to more: R calls in R, flags and sheet rows on the
# command line. `naming` writes the naming of one source file, as namings_of() gives it.
r_words <- list(
  more = function(full) if (full) "as.data.frame()" else "summary()",
  diagnostics = "diagnostics()",
  differences = "differences()",
  subranges = "audit_graph(path_subranges = TRUE)",
  pairs = "see naming_hints()",
  more_left_out = "see $not_in_graph",
  scope_sources = "scope = \"sources\" for naming_hints()",
  complete = "complete = TRUE",
  index = "index_fasta()",
  rebuild_index = "index_fasta(overwrite = TRUE) writes the index again",
  namings_title = "These sources would match as:",
  naming = source_call,
  duplicate_fix = "e.g.",
  duplicates = function(paths, sample, haplotype) {
    sprintf("fasta_source(%s, sample = %s, haplotype = %s)", quote_all(paths),
            quote_all(sample), quote_all(haplotype))
  },
  sources = function(paths, namings) {
    if (all(vapply(namings, `[[`, "", "mode") == "none")) {
      return(sprintf("fasta_source(%s)", if (length(paths) == 1L) {
        encodeString(paths, quote = "\"")
      } else quote_all(paths)))
    }
    calls <- vapply(seq_along(paths), function(i) source_call(paths[i], namings[[i]]), "")
    if (length(calls) == 1L) calls else sprintf("c(%s)", paste(calls, collapse = ", "))
  }
)

quote_all <- function(s) paste0("c(", paste(encodeString(s, quote = "\""), collapse = ", "), ")")

cli_words <- list(
  more = function(full) "--tsv or --json",
  diagnostics = "--json",
  differences = "--differences FILE",
  subranges = "--path-subranges",
  pairs = "--tsv lists them",
  more_left_out = "--json lists them",
  scope_sources = "--scope sources for the naming hints",
  complete = "--complete",
  index = "loomwise-audit --index",
  rebuild_index = paste("remove the .fai (and .gzi) beside the file, then loomwise-audit --index",
                        "writes the index again"),
  namings_title = "These sources would match as sample sheet rows (path, mode, sample, haplotype, prefix):",
  naming = sheet_row,
  duplicate_fix = "e.g. a sheet (--sheet):",
  duplicates = function(paths, sample, haplotype) {
    c("path\tmode\tsample\thaplotype", paste(paths, "pansn", sample, haplotype, sep = "\t"))
  },
  sources = function(paths, namings) {
    c("path\tmode\tsample\thaplotype\tprefix",
      vapply(seq_along(paths), function(i) sheet_row(paths[i], namings[[i]]), ""))
  }
)

# Lines for print(): when at most half of the smaller side found a partner, say so, show a few
# names of each side, and point to the pairs found by digest.
naming_hint_lines <- function(x, words = r_words) {
  c(fragment_hint_line(x, words), naming_mismatch_lines(x, words))
}

# Graph identifiers written name[start-end] without a source: fragments of a path, as some tools
# write them, that the audit compares only when asked to.
fragment_hint_line <- function(x, words = r_words) {
  out <- x$outcomes
  ids <- out$identifier[out$status == "MISSING_SOURCE"]
  fragment <- .Call(`_loomwiseAudit_path_fragments`, ids)
  if (!any(fragment)) return(character())
  sprintf(paste0("  %d graph identifier%s look%s like path fragments name[start-end] ",
                 "(e.g. %s): %s compares them with name."),
          sum(fragment), if (sum(fragment) == 1L) "" else "s",
          if (sum(fragment) == 1L) "s" else "", ids[fragment][1], words$subranges)
}

naming_mismatch_lines <- function(x, words = r_words) {
  if (inherits(x, "loomwise_audits")) {
    combined <- x$combined
    matched <- length(unique(combined$identifier[combined$status %in% c("IDENTICAL", "DIVERGENT")]))
    graph_only <- unique(combined$identifier[combined$status == "MISSING_SOURCE"])
    source_only <- c(combined$identifier[is.na(combined$graph)], x$not_in_graphs$identifier)
  } else {
    out <- x$outcomes
    matched <- sum(out$status %in% c("IDENTICAL", "DIVERGENT"))
    graph_only <- out$identifier[out$status == "MISSING_SOURCE"]
    # Under the scope "graph" the records the graph does not embed are the source's side.
    source_only <- c(out$identifier[out$status == "MISSING_PATH"], x$not_in_graph$identifier)
  }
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
  pairs <- if (inherits(x, "loomwise_audits")) audits_naming_pairs(x) else naming_pairs(x)
  hints <- pairs$hints
  # An identifier that several graphs embed is paired once per graph, and counted once.
  by_sequence <- length(unique(hints$graph_identifier[hints$paired_by %in% "sequence"]))
  by_name <- length(unique(hints$graph_identifier[hints$paired_by %in% "name and length"]))
  if (by_sequence) {
    lines <- c(lines, sprintf(
      "  %d graph identifier%s hold%s a source sequence under another name: %s.",
      by_sequence, if (by_sequence == 1L) "" else "s", if (by_sequence == 1L) "s" else "",
      words$pairs))
  }
  if (by_name) {
    lines <- c(lines, sprintf(
      "  %d graph identifier%s name%s a source record of the same length in another naming: %s.",
      by_name, if (by_name == 1L) "" else "s", if (by_name == 1L) "s" else "", words$pairs))
  }
  if (by_sequence || by_name) {
    named <- which(!is.na(hints$call))
    namings <- unique(vapply(named, function(i) {
      words$naming(hints$source_path[i], pairs$namings[[i]])
    }, character(1)))
    if (length(namings)) {
      lines <- c(lines, paste0("  ", words$namings_title), paste0("    ", utils::head(namings, 3L)))
      if (length(namings) > 3L) lines <- c(lines, sprintf("    ... (%d in all)", length(namings)))
    }
  }
  lines
}

# A source whose faidx index passed the checks made before reading but disagrees with the file
# ("STALE_SOURCE_INDEX"): how to write the index again. It is one that index_fasta() keeps unless
# told to overwrite it.
stale_index_lines <- function(x, words = r_words) {
  d <- diagnostics(x)
  paths <- unique(d$path[d$code == "STALE_SOURCE_INDEX"])
  if (!length(paths)) return(character())
  sprintf("  %d source%s with a stale index: %s", length(paths),
          if (length(paths) == 1L) "" else "s", words$rebuild_index)
}

# An invalid result whose source files share record names (the most common cause: one file per
# haplotype, every record named chr1, given without naming): say how many files share which
# names, and how to name them apart.
duplicate_name_lines <- function(x, words = r_words) {
  d <- diagnostics(x)
  d <- d[d$code == "DUPLICATE_SEQUENCE_IDENTIFIER", , drop = FALSE]
  if (!nrow(d)) return(character())
  # Each repeat is reported in the file that repeats it; the first holder is one file more.
  holders <- tapply(d$path, d$identifier, function(p) length(unique(p)) + 1L)
  top <- names(holders)[which.max(holders)]
  others <- length(holders) - 1L
  sources <- x$run$sources
  also <- if (others > 0) {
    sprintf(" (and %d more shared name%s)", others, if (others == 1L) "" else "s")
  } else ""
  named <- record_names(d$identifier, sources[match(d$path, sources$path), , drop = FALSE])
  if (all(is_pansn(named))) return(pansn_duplicate_lines(d, named, sources, holders, top, also,
                                                         words))
  plain <- sources[sources$mode == "none", , drop = FALSE]
  if (!nrow(plain)) plain <- sources
  guess <- guess_pansn(plain$path)
  shown <- utils::head(seq_len(nrow(plain)), 3L)
  c(sprintf("  %d files all contain %s%s: give each file its sample and haplotype (mode pansn), %s",
            max(holders), top, also, words$duplicate_fix),
    paste0("    ", words$duplicates(plain$path[shown], guess$sample[shown],
                                    guess$haplotype[shown])),
    if (nrow(plain) > length(shown)) sprintf("    ... (%d files in all)", nrow(plain)))
}

# Records named in PanSN already (sample#haplotype#name) say which sample and haplotype they
# are: a naming mode would only put more in front and match no graph. Files that repeat them
# hold an assembly that an earlier file holds too: the hint reads every file as its records are
# named and leaves out the files that repeat, each assembly then given once.
pansn_duplicate_lines <- function(d, named, sources, holders, top, also, words) {
  repeating <- unique(d$path)
  kept <- sources[!sources$path %in% repeating, , drop = FALSE]
  # A kept file that holds the repeated names under a naming of its own (the PanSN names
  # prefixed again) is read as named; the others keep their naming.
  namings <- lapply(seq_len(nrow(kept)), function(i) {
    naming <- as.list(kept[i, c("mode", "sample", "haplotype", "prefix")])
    own <- record_names(d$identifier, kept[rep(i, nrow(d)), , drop = FALSE])
    if (naming$mode != "none" && any(own != d$identifier & is_pansn(own))) {
      naming <- list(mode = "none", sample = "", haplotype = "", prefix = "")
    }
    naming
  })
  shown <- utils::head(seq_len(nrow(kept)), 3L)
  record <- named[match(top, d$identifier)]
  c(sprintf(paste0("  %d files all contain %s%s, %s named in PanSN already ",
                   "(sample#haplotype#name): read the files as named (mode none) and give each ",
                   "assembly once (%s repeat%s an earlier file's names), %s"),
            max(holders), top, also,
            if (identical(record, top)) "a record" else paste("the record", record),
            paste(basename(utils::head(repeating, 3L)), collapse = ", "),
            if (length(repeating) == 1L) "s" else "", words$duplicate_fix),
    paste0("    ", words$sources(kept$path[shown], namings[shown])),
    if (nrow(kept) > length(shown)) sprintf("    ... (%d files in all)", nrow(kept)))
}

# The record name behind each identifier, read from a source file with the naming in the same
# row of `sources` (as the run record lists them): the identifier without what the naming put in
# front of it.
record_names <- function(identifiers, sources) {
  front <- ifelse(sources$mode == "pansn", paste0(sources$sample, "#", sources$haplotype, "#"),
                  ifelse(sources$mode == "prefix", sources$prefix, ""))
  front[is.na(front)] <- ""
  vapply(seq_along(identifiers), function(i) {
    bytes <- charToRaw(identifiers[i])
    k <- nchar(front[i], type = "bytes")
    if (k && identical(bytes[seq_len(k)], charToRaw(front[i]))) rawToChar(bytes[-seq_len(k)])
    else identifiers[i]
  }, character(1))
}

is_pansn <- function(names) grepl("^[^#]+#[^#]+#[^#]", names, useBytes = TRUE)

# A sample and haplotype read from file names such as HG002.hap1.fa or NA12878_2.fa.gz, as an
# example for the user to correct: the sample is the name before the haplotype, else the whole
# name, and the haplotype 1 when the name shows none.
guess_pansn <- function(paths) {
  stem <- sub("\\.(fa|fasta|fna)(\\.gz|\\.bgz)?$", "", basename(paths), ignore.case = TRUE)
  parts <- regmatches(stem, regexec("^(.+?)[._-]+(hap|h|haplotype)?([0-9]+)$", stem,
                                    ignore.case = TRUE))
  sample <- vapply(seq_along(stem), function(i) {
    if (length(parts[[i]])) parts[[i]][2] else stem[i]
  }, character(1))
  haplotype <- vapply(parts, function(p) if (length(p)) p[4] else "1", character(1))
  sample <- gsub("#", "_", sample, fixed = TRUE)
  list(sample = sample, haplotype = haplotype)
}
