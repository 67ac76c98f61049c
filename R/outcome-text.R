# Lines of print(), summary() and plot() that a bare status count would hide: identical
# traversals that hold only part of their source, the identifiers found on one side only, and
# where a divergent traversal first differs.

# Identical outcomes whose graph holds fewer bases than their source (`embedded_bases`): ranged
# walks that leave parts of the source out, and walks without a range that spell only a prefix.
partly_embedded <- function(outcomes) {
  outcomes[which(outcomes$embedded_bases < outcomes$source_length), , drop = FALSE]
}

format_partial <- function(partial, full, words = r_words) {
  if (!nrow(partial)) return(character())
  shown <- if (full) partial else utils::head(partial, 10L)
  outside <- shown$source_length - shown$embedded_bases
  ranged <- !is.na(shown$source_start_0based)
  held <- ifelse(ranged, sprintf("%s of", fmt(shown$embedded_bases)),
                 sprintf("the first %s of", fmt(shown$embedded_bases)))
  # Ranged P records are path fragments ("name[start-end]").
  spanning <- ifelse(shown$record_type == "P", "fragments span", "walks span")
  span <- ifelse(ranged, sprintf("; %s source bases %s-%s", spanning,
                                 fmt(shown$source_start_0based + 1),
                                 fmt(shown$source_end_0based_exclusive)), "")
  c("Identical, but embedding only part of the source:",
    sprintf("  %s [%s]: the graph holds %s its %s source bases (%s left out)%s",
            shown$identifier, shown$record_type, held, fmt(shown$source_length),
            percent(outside / shown$source_length), span),
    more_line(nrow(partial) - nrow(shown), full, words))
}

format_missing <- function(outcomes, full, words = r_words) {
  limit <- if (full) 20L else 5L
  block <- function(status, title) {
    ids <- outcomes$identifier[outcomes$status == status]
    if (!length(ids)) return(character())
    shown <- utils::head(ids, limit)
    c(sprintf("%s (%d):", title, length(ids)),
      strwrap(paste(shown, collapse = ", "), width = getOption("width", 80L), indent = 2L,
              exdent = 2L),
      more_line(length(ids) - length(shown), full, words))
  }
  c(block("MISSING_PATH", "Missing path, a source sequence without traversal"),
    block("MISSING_SOURCE", "Missing source, a traversal without source sequence"))
}

more_line <- function(n, full, words = r_words) {
  if (n <= 0) return(character())
  sprintf("  ... and %d more (see %s)", n, words$more(full))
}

# One decimal below 10%, whole percents above, and never "0%" or "100%" for a share that is not.
percent <- function(share) {
  p <- 100 * share
  text <- ifelse(p < 10, formatC(p, format = "f", digits = 1), formatC(p, format = "f", digits = 0))
  text <- ifelse(p > 0 & text %in% c("0.0", "0"), "<0.1", text)
  text <- ifelse(p < 100 & text == "100", ">99", text)
  paste0(text, "%")
}

# Where a divergent row first differs: "identifier [P]: base at source position ..." for print(),
# or the few words beside its bar in plot() (`short`). A first difference past the source's last
# base is a traversal that overruns its source.
divergence_text <- function(row, short = FALSE) {
  past_end <- !is.na(row$bases_past_source_end)
  if (short) {
    if (past_end) return(sprintf("runs %s bases past the end", fmt(row$bases_past_source_end)))
    return(switch(row$divergence_kind,
      BASE = sprintf("differs at base %s", fmt(row$source_position_1based)),
      END = sprintf("ends after base %s of %s", fmt(row$source_position_1based - 1),
                    fmt(row$source_length)),
      RANGE_LENGTH = sprintf("walk of %s for a range of %s", fmt(row$walk_length),
                             fmt(row$range_length)),
      ""))
  }
  where <- switch(row$divergence_kind,
    BASE = if (past_end) {
      sprintf(paste0("graph runs %s bases past the end of its %s-base source ",
                     "(first extra base in segment %s%s, position %s)"),
              fmt(row$bases_past_source_end), fmt(row$source_length), row$segment,
              row$orientation, fmt(row$segment_position_1based))
    } else {
      sprintf("base at source position %s (segment %s%s, position %s)",
              fmt(row$source_position_1based), row$segment, row$orientation,
              fmt(row$segment_position_1based))
    },
    END = sprintf("graph ends after %s of its source's %s bases",
                  fmt(row$source_position_1based - 1), fmt(row$source_length)),
    RANGE_LENGTH = sprintf("walk spells %s bases for a range of %s (at source position %s)",
                           fmt(row$walk_length), fmt(row$range_length),
                           fmt(row$source_position_1based)),
    "unknown"
  )
  sprintf("%s [%s]: %s", row$identifier, row$record_type, where)
}
