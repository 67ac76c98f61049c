#' Plot where each traversal meets its source
#'
#' Draws one row per identifier along source coordinates. The source sequence
#' is a grey band as long as the source; the graph's traversal is a bar inside
#' it, coloured by status, over the source bases it addresses. So:
#' * an `IDENTICAL` or `DIVERGENT` path covers its whole band;
#' * ranged walks cover only their addressed range, and source bases outside it
#'   stay grey; when the walks leave gaps inside their range (less addressed
#'   than the range spans), the bar is hatched;
#' * a graph that runs past the end of its source overshoots the band, and one
#'   that stops short leaves its end grey;
#' * `MISSING_PATH` is a band without bar (a source without traversal), outlined
#'   in its status colour;
#' * `MISSING_SOURCE` is a bar without band, as long as the graph's traversal.
#'
#' A black tick with a triangle above it marks the first difference of each
#' `DIVERGENT` identifier. When there are few enough rows, identifiers are
#' written on the left, and on the right a note tells the first difference, the
#' share of the source that the graph does not hold, or the missing side. With
#' many rows the identifiers give way to one label per status group; select
#' rows with `which` to read them.
#'
#' Rows are ordered by status (`IDENTICAL`, `DIVERGENT`, `MISSING_PATH`,
#' `MISSING_SOURCE`, from the top) and then by identifier.
#'
#' @param x A result of [audit_graph()] whose state is `"completed"`.
#' @param which The identifiers to draw: a character vector of identifiers, or
#'   row numbers or a logical vector over the rows of
#'   [as.data.frame()][as.data.frame.loomwise_audit()]. `NULL` draws all.
#' @param ... `main` (the title) and `xlab` (the axis label) replace the
#'   defaults; other arguments are ignored.
#' @return The drawn identifiers from top to bottom, invisibly.
#' @seealso [loomwise_outcomes] for the columns the plot reads.
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(
#'   fasta_source(file.path(dir, "example_A.fa"), mode = "pansn", sample = "A",
#'                haplotype = 1),
#'   fasta_source(file.path(dir, "example_B.fa.gz"))
#' )
#' result <- audit_graph(file.path(dir, "example.gfa"), src)
#' plot(result)
#' plot(result, which = c("B#1#chr1", "B#1#chr2"))
#' @export
plot.loomwise_audit <- function(x, which = NULL, ...) {
  if (!identical(x$state, "completed")) {
    stop("Nothing to plot: the audit did not complete; see diagnostics().", call. = FALSE)
  }
  out <- x$outcomes[plot_rows(x$outcomes, which), , drop = FALSE]
  out <- out[order(match(out$status, names(status_colours)), out$identifier, method = "radix"), ,
             drop = FALSE]
  dots <- list(...)
  main <- if (is.null(dots$main)) plot_title(out) else dots$main
  n <- nrow(out)

  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  if (!n) {
    graphics::par(mar = c(1, 1, 3, 1))
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, "no identifiers to draw")
    return(invisible(character()))
  }
  layout <- plot_layout(out)
  unit <- length_unit(layout$xmax)
  xlab <- if (is.null(dots$xlab)) {
    sprintf("position on the source (%s)", unit$name)
  } else dots$xlab
  graphics::par(mar = layout$mar, xaxs = "i", yaxs = "i", lend = 1)
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, layout$xmax * 1.02), ylim = c(0.5, n + 0.5))
  ticks <- pretty(c(0, layout$xmax))
  ticks <- ticks[ticks <= layout$xmax * 1.02]
  graphics::axis(1, at = ticks, labels = format(ticks / unit$size, big.mark = ",", trim = TRUE))
  graphics::title(xlab = xlab, line = 2.2)
  graphics::title(main = main, line = layout$mar[3] - 1.2)
  draw_rows(out, n, layout)
  draw_labels(out, n, layout)
  draw_legend(out, layout)
  invisible(out$identifier)
}

status_colours <- c(IDENTICAL = "#009E73", DIVERGENT = "#D55E00", MISSING_PATH = "#0072B2",
                    MISSING_SOURCE = "#E69F00")
source_fill <- "grey86"
source_border <- "grey55"
legend_inset <- 0.1  # inches between the figure's edges and the legend keys
note_cex <- function(cex) min(cex, 0.8)

plot_rows <- function(outcomes, which) {
  if (is.null(which)) return(seq_len(nrow(outcomes)))
  if (is.character(which)) {
    unknown <- setdiff(which, outcomes$identifier)
    if (length(unknown)) {
      stop("`which` names identifiers the audit does not have: ",
           paste(utils::head(unknown, 5L), collapse = ", "),
           if (length(unknown) > 5L) ", ...", call. = FALSE)
    }
    return(which(outcomes$identifier %in% which))
  }
  rows <- seq_len(nrow(outcomes))
  if (is.logical(which) && length(which) == nrow(outcomes) && !anyNA(which)) return(rows[which])
  if (is.numeric(which) && !anyNA(which) && all(which == trunc(which)) &&
      all(which >= 1 & which <= nrow(outcomes))) {
    return(unique(which))
  }
  stop("`which` must be identifiers, row numbers of the outcomes, or a logical vector with ",
       "one element per row.", call. = FALSE)
}

plot_title <- function(out) {
  sprintf("%d identifier%s along their source", nrow(out), if (nrow(out) == 1L) "" else "s")
}

# Margins in lines, the label size and whether each row can carry its own label and note; all
# from the device size, so that a few hundred rows still fit and a handful get room to read.
plot_layout <- function(out) {
  n <- nrow(out)
  csi <- graphics::par("csi")
  din <- grDevices::dev.size("in")
  top <- 4.2  # a first guess: the legend's lines are counted once the side margins are known
  bottom <- 3.6
  row_in <- max(din[2] - (top + bottom) * csi, din[2] * 0.3) / n
  cex <- min(0.9, row_in / (csi * 1.15))
  per_row <- cex >= 0.45
  labels <- if (per_row) out$identifier else group_labels(out)$text
  label_cex <- if (per_row) cex else 0.8
  left <- max(graphics::strwidth(labels, units = "inches", cex = label_cex)) / csi + 1
  notes <- if (per_row) row_notes(out) else character()
  right <- if (length(notes)) {
    max(graphics::strwidth(notes, units = "inches", cex = note_cex(cex))) / csi + 1.5
  } else 1
  # Labels and notes share the width with the rows; past 60% of it, they are cut, not the rows.
  room <- din[1] / csi
  if (left + right > room * 0.6) {
    scale <- room * 0.6 / (left + right)
    left <- left * scale
    right <- right * scale
  }
  legend <- legend_keys(out)
  lines <- max(legend_places(legend, din[1] - 2 * legend_inset)$line)
  top <- 2.6 + lines
  lengths <- c(out$source_length, out$graph_length)
  xmax <- max(c(lengths[!is.na(lengths)], 1))
  # Rows a few pixels high lose the band around the bar, then borders, then the triangles.
  dense <- row_in < 0.04
  list(mar = c(bottom, left, top, right), cex = cex, legend = legend, per_row = per_row,
       notes = notes, xmax = xmax, bar = if (dense) 0.9 else 0.42, band = if (dense) 0.9 else 0.7,
       borders = row_in >= 0.08, marks = row_in >= 0.12)
}

length_unit <- function(xmax) {
  if (xmax >= 1e7) return(list(size = 1e6, name = "Mb"))
  if (xmax >= 1e4) return(list(size = 1e3, name = "kb"))
  list(size = 1, name = "bases")
}

# The short note right of each row: what went wrong first, or how much of the source the graph
# leaves out.
row_notes <- function(out) {
  notes <- character(nrow(out))
  for (i in seq_len(nrow(out))) {
    row <- out[i, , drop = FALSE]
    notes[i] <- switch(row$status,
      IDENTICAL = if (row$embedded_bases < row$source_length) {
        sprintf("%s not in graph", percent(1 - row$embedded_bases / row$source_length))
      } else "",
      DIVERGENT = divergence_note(row),
      MISSING_PATH = "no traversal",
      MISSING_SOURCE = "no source"
    )
  }
  notes
}

divergence_note <- function(row) {
  if (!is.na(row$bases_past_source_end)) {
    return(sprintf("runs %s bases past the end", fmt(row$bases_past_source_end)))
  }
  switch(row$divergence_kind,
         BASE = sprintf("differs at base %s", fmt(row$source_position_1based)),
         END = sprintf("ends after base %s of %s", fmt(row$source_position_1based - 1),
                       fmt(row$source_length)),
         RANGE_LENGTH = sprintf("walk of %s for a range of %s", fmt(row$walk_length),
                                fmt(row$range_length)),
         "")
}

group_labels <- function(out) {
  runs <- rle(out$status)
  ends <- cumsum(runs$lengths)
  starts <- ends - runs$lengths + 1
  list(status = runs$values, start = starts, end = ends,
       text = sprintf("%s (%d)", tolower(sub("_", " ", runs$values)), runs$lengths))
}

# Very long and very short sequences share one axis; a minimum width keeps the short ones visible.
draw_rows <- function(out, n, layout) {
  y <- n - seq_len(n) + 1
  min_width <- layout$xmax * 0.004
  widen <- function(from, to) pmax(to, from + min_width)
  band <- layout$band / 2
  bar <- layout$bar / 2
  border <- if (layout$borders) source_border else NA
  has_source <- !is.na(out$source_length)
  if (any(has_source)) {
    s <- has_source
    outline <- ifelse(out$status[s] == "MISSING_PATH", status_colours[["MISSING_PATH"]], border)
    graphics::rect(0, y[s] - band, widen(0, out$source_length[s]), y[s] + band,
                   col = source_fill, border = outline,
                   lwd = ifelse(out$status[s] == "MISSING_PATH" & layout$borders, 1.5, 1))
  }
  colour <- status_colours[out$status]
  traversed <- !is.na(out$graph_length)
  ranged <- traversed & !is.na(out$source_start_0based)
  whole <- traversed & !ranged
  if (any(whole)) {
    graphics::rect(0, y[whole] - bar, widen(0, out$graph_length[whole]), y[whole] + bar,
                   col = colour[whole], border = NA)
  }
  if (any(ranged)) {
    from <- out$source_start_0based[ranged]
    to <- out$source_end_0based_exclusive[ranged]
    graphics::rect(from, y[ranged] - bar, widen(from, to), y[ranged] + bar,
                   col = colour[ranged], border = NA)
    gaps <- out$addressed_source_bases[ranged] < to - from
    if (any(gaps)) {
      graphics::rect(from[gaps], (y[ranged] - bar)[gaps], to[gaps], (y[ranged] + bar)[gaps],
                     density = 12, angle = 45, col = "white", border = NA, lwd = 1.5)
    }
  }
  # The part of a traversal beyond its source's end is cross-hatched: bases with nothing to match.
  over <- traversed & has_source & !ranged & out$graph_length > out$source_length
  if (any(over)) {
    graphics::rect(out$source_length[over], y[over] - bar, out$graph_length[over],
                   y[over] + bar, density = 20, angle = -45, col = "white", border = NA)
  }
  div <- !is.na(out$source_position_1based)
  if (any(div)) {
    at <- out$source_position_1based[div] - 0.5
    graphics::segments(at, y[div] - band, at, y[div] + band, lwd = 2, col = "black")
    if (layout$marks) {
      graphics::points(at, y[div] + band + 0.08, pch = 25, bg = "black", col = "black",
                       cex = min(1, layout$cex * 1.1), xpd = NA)
    } else {
      # Rows a pixel or two high: a tick of fixed size, taller than its row, stays visible.
      graphics::points(at, y[div], pch = "|", cex = 0.6, col = "black")
    }
  }
}

draw_labels <- function(out, n, layout) {
  y <- n - seq_len(n) + 1
  usr <- graphics::par("usr")
  left <- usr[1] - graphics::strwidth("m", cex = layout$cex) * 0.5
  if (layout$per_row) {
    graphics::text(left, y, out$identifier, adj = c(1, 0.5), cex = layout$cex, xpd = NA)
    right <- usr[2] + graphics::strwidth("m", cex = layout$cex) * 0.3
    graphics::text(right, y, layout$notes, adj = c(0, 0.5), cex = note_cex(layout$cex), xpd = NA,
                   col = ifelse(out$status == "IDENTICAL", "grey30", "black"))
    return(invisible())
  }
  groups <- group_labels(out)
  top <- n - groups$start + 1.5
  bottom <- n - groups$end + 0.5
  graphics::segments(usr[1], bottom[-1], usr[2], bottom[-1], col = "grey40", lty = 3)
  graphics::rect(usr[1] - (usr[2] - usr[1]) * 0.012, bottom, usr[1] - (usr[2] - usr[1]) * 0.004,
                 top, col = status_colours[groups$status], border = NA, xpd = NA)
  graphics::text(usr[1] - (usr[2] - usr[1]) * 0.02, (top + bottom) / 2, groups$text,
                 adj = c(1, 0.5), cex = 0.8, xpd = NA)
}

# Keys in the top margin, drawn by hand: boxes for the statuses and the source band, a tick for
# the first difference, and hatching for what a traversal leaves out or overruns. Only the keys
# that the drawn rows need are shown.
legend_keys <- function(out) {
  counts <- table(factor(out$status, levels = names(status_colours)))
  present <- names(status_colours)[counts > 0]
  keys <- c(sprintf("%s (%d)", tolower(sub("_", " ", present)), counts[present]),
            "source not in graph")
  kinds <- c(present, "SOURCE")
  if (any(!is.na(out$source_position_1based))) {
    keys <- c(keys, "first difference")
    kinds <- c(kinds, "MARK")
  }
  ranged <- !is.na(out$source_start_0based)
  if (any(ranged & out$addressed_source_bases <
          out$source_end_0based_exclusive - out$source_start_0based, na.rm = TRUE)) {
    keys <- c(keys, "walks with gaps")
    kinds <- c(kinds, "GAPS")
  }
  if (any(!ranged & out$graph_length > out$source_length, na.rm = TRUE)) {
    keys <- c(keys, "graph past source end")
    kinds <- c(kinds, "OVERRUN")
  }
  list(keys = keys, kinds = kinds, cex = 0.8)
}

# Where each key starts, in inches from the plot's left edge, and on which line: keys wrap onto
# further lines rather than run past the plot's right edge.
legend_places <- function(legend, width) {
  box <- graphics::strwidth("MM", units = "inches", cex = legend$cex)
  gap <- graphics::strwidth("  ", units = "inches", cex = legend$cex)
  widths <- box + gap / 2 + graphics::strwidth(legend$keys, units = "inches", cex = legend$cex) +
    gap
  x0 <- numeric(length(widths))
  line <- integer(length(widths))
  x <- 0
  l <- 1L
  for (k in seq_along(widths)) {
    if (x > 0 && x + widths[k] - gap > width) {
      x <- 0
      l <- l + 1L
    }
    x0[k] <- x
    line[k] <- l
    x <- x + widths[k]
  }
  list(x0 = x0, line = line, box = box, gap = gap)
}

draw_legend <- function(out, layout) {
  legend <- layout$legend
  cex <- legend$cex
  keys <- legend$keys
  kinds <- legend$kinds
  usr <- graphics::par("usr")
  pin <- graphics::par("pin")
  places <- legend_places(legend, grDevices::dev.size("in")[1] - 2 * legend_inset)
  per_inch <- (usr[2] - usr[1]) / pin[1]
  # The keys start at the figure's left edge, above the labels, to keep to as few lines as fit.
  x0 <- graphics::grconvertX(legend_inset, "inches", "user") + places$x0 * per_inch
  box_w <- places$box * per_inch
  gap <- places$gap * per_inch
  line_h <- graphics::strheight("M", cex = cex) * 1.8
  y0 <- usr[4] + line_h * (max(places$line) - places$line + 0.8)
  h <- graphics::strheight("M", cex = cex) * 0.6
  for (k in seq_along(keys)) {
    kind <- kinds[k]
    x <- x0[k]
    if (kind == "MARK") {
      graphics::segments(x + box_w / 2, y0[k] - h * 1.3, x + box_w / 2, y0[k] + h * 1.3,
                         lwd = 2, xpd = NA)
    } else if (kind %in% c("GAPS", "OVERRUN")) {
      graphics::rect(x, y0[k] - h, x + box_w, y0[k] + h, col = "grey35", border = NA, xpd = NA)
      graphics::rect(x, y0[k] - h, x + box_w, y0[k] + h, col = "white", border = NA, xpd = NA,
                     density = if (kind == "GAPS") 12 else 20,
                     angle = if (kind == "GAPS") 45 else -45, lwd = if (kind == "GAPS") 1.5 else 1)
    } else if (kind == "SOURCE") {
      graphics::rect(x, y0[k] - h * 1.2, x + box_w, y0[k] + h * 1.2, col = source_fill,
                     border = source_border, xpd = NA)
    } else if (kind == "MISSING_PATH") {
      graphics::rect(x, y0[k] - h * 1.2, x + box_w, y0[k] + h * 1.2, col = source_fill,
                     border = status_colours[[kind]], lwd = 1.5, xpd = NA)
    } else {
      graphics::rect(x, y0[k] - h, x + box_w, y0[k] + h, col = status_colours[[kind]],
                     border = NA, xpd = NA)
    }
    graphics::text(x + box_w + gap / 2, y0[k], keys[k], adj = c(0, 0.5), cex = cex, xpd = NA)
  }
}
