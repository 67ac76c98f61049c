# The scope of an audit, and what print() says of it.
#
# Under the scope "graph" an audit answers for what its graph embeds: the source records that no
# traversal names are listed in `not_in_graph` (identifier, source_index, source_length) and are
# no failure. (Across graphs, see combine_outcomes().)

# Lines for print() of one result under the scope "graph": the records left out, and the
# sources that were read whole because they have no usable index.
scope_lines <- function(x, full, words = r_words) {
  if (!identical(x$scope, "graph") || !identical(x$state, "completed")) return(character())
  left <- x$not_in_graph
  lines <- sprintf("  scope graph: %d source record%s not in this graph (not compared)",
                   nrow(left), if (nrow(left) == 1L) "" else "s")
  if (full && nrow(left)) {
    shown <- utils::head(left, 20L)
    lines <- c(lines, sprintf("    %s (%s, %s bases)", shown$identifier,
                              basename(x$run$sources$path[shown$source_index]),
                              fmt(shown$source_length)))
    if (nrow(shown) < nrow(left)) {
      lines <- c(lines, sprintf("    ... and %d more (%s)", nrow(left) - nrow(shown), words$more_left_out))
    }
  }
  # The records left out are not hashed, so naming_hints() has nothing to pair a graph
  # identifier without source with.
  lost <- sum(x$outcomes$status == "MISSING_SOURCE")
  if (lost && nrow(left)) lost <- lost - sum(!is.na(naming_pairs(x)$hints$source_identifier))
  if (lost && nrow(left)) {
    lines <- c(lines, sprintf(paste0("  %d graph identifier%s no source record: audit with ",
                                     "%s to pair %s by digest"),
                              lost, if (lost == 1L) " has" else "s have", words$scope_sources,
                              if (lost == 1L) "it" else "them"))
  }
  c(lines, index_hint_lines(x, words))
}

# Sources read whole for want of a usable index, when an index would have let the audit read only
# the records the graph embeds.
index_hint_lines <- function(x, words = r_words) {
  reads <- x$source_reads
  if (!identical(x$scope, "graph") || is.null(reads)) return(character())
  whole <- which(reads != "index")
  if (!length(whole)) return(character())
  read_whole_lines(x$run$sources$path[whole], reads[whole], words)
}

# The lines of index_hint_lines() for the sources at `paths`, read as `reads` says
# ("stream: why").
read_whole_lines <- function(paths, reads, words = r_words) {
  whole <- seq_along(paths)
  why <- sub("^stream(: )?", "", reads)
  gzip <- grepl("plain gzip", why)
  # Plain gzip cannot be indexed as it stands: the advice names the step before the index.
  advice <- if (all(gzip)) {
    sprintf("  recompress with bgzip, then %s lets the audit read only what the graph embeds",
            words$index)
  } else {
    sprintf("  %s lets the audit read only what the graph embeds%s", words$index,
            if (any(gzip)) " (recompress plain gzip with bgzip first)" else "")
  }
  c(sprintf("  %d source%s read whole, without a usable index:", length(whole),
            if (length(whole) == 1L) " was" else "s were"),
    advice,
    sprintf("    %s%s", utils::head(basename(paths), 5L),
            ifelse(nzchar(utils::head(why, 5L)), paste0(" (", utils::head(why, 5L), ")"), "")),
    if (length(whole) > 5L) sprintf("    ... and %d more", length(whole) - 5L))
}
