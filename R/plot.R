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
#'   that stops short leaves its end grey; when its differences are listed, a
#'   divergent path or walk without range spans its whole source instead, and
#'   the bases it lacks or adds are marked as deletions and insertions where
#'   they are;
#' * `MISSING_PATH` is a band without bar (a source without traversal), outlined
#'   in its status colour;
#' * `MISSING_SOURCE` is a bar without band, as long as the graph's traversal.
#'
#' A black tick with a triangle above it marks the first difference of each
#' `DIVERGENT` identifier. When the audit listed its differences (see
#' [differences()]), every one is marked along its traversal: a substitution
#' as a thin black line across the bar, a deletion as a white gap in the bar
#' over the deleted source bases, an insertion as a light blue triangle under
#' the bar (a light blue line taller than the row when rows are thin), a complex
#' region as a black box, and source intervals that no traversal embeds in
#' the grey of the source. Marks that fall on the same spot of a row are drawn
#' once, so a traversal with thousands of differences still draws fast, and
#' every mark keeps a visible width, however short on the axis. When there are few enough rows, identifiers are
#' written on the left, and on the right a note tells the first difference, the
#' share of the source that the graph does not hold, or the missing side. When
#' the device has no room for a label on every row, the small status groups
#' keep their labelled rows and the large ones are drawn as thin rows under
#' one label with their count (a tick still marks each first difference);
#' select rows with `which` to read them. The legend above the rows counts each
#' status and wraps to the device's width.
#'
#' Rows are ordered by status (`IDENTICAL`, `DIVERGENT`, `MISSING_PATH`,
#' `MISSING_SOURCE`, from the top) and then by identifier.
#'
#' @param x A result of [audit_graph()] whose state is `"completed"`.
#' @param which The identifiers to draw: a character vector of identifiers, or
#'   row numbers or a logical vector (one element per row) over the rows of
#'   `x$outcomes`, which [as.data.frame()][as.data.frame.loomwise_audit()]
#'   returns, so that `which = out$status != "IDENTICAL"` with
#'   `out <- as.data.frame(x)` draws the others. `NULL` draws all. An
#'   identifier the audit does not have, a row number out of range or a
#'   logical vector of another length is an error.
#' @param ... `main` (the title) and `xlab` (the axis label) replace the
#'   defaults; other arguments are ignored. The default title counts the drawn
#'   identifiers, and of how many when `which` leaves some out.
#' @return The drawn identifiers from top to bottom, invisibly.
#' @seealso [loomwise_outcomes] for the columns the plot reads,
#'   [plot.loomwise_audits()] for the results of many graphs.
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
#' out <- as.data.frame(result)
#' plot(result, which = out$status != "IDENTICAL")
#' @export
plot.loomwise_audit <- function(x, which = NULL, ...) {
  if (!identical(x$state, "completed")) {
    loomwise_abort(c("Nothing to plot: the audit did not complete; see diagnostics().",
                     "i" = "Its state is {.val {x$state}}."), "argument")
  }
  rows <- plot_rows(x$outcomes$identifier, which, "the outcomes (as.data.frame())")
  out <- x$outcomes[rows, , drop = FALSE]
  dots <- list(...)
  if (is.null(dots$main)) dots$main <- plot_title(out$identifier, x$outcomes$identifier)
  d <- x$differences
  if (!is.null(d)) d <- d[d$identifier %in% out$identifier, , drop = FALSE]
  draw_audit(out, dots$main, dots$xlab, d)
}

# Draws the rows of `out` (outcome columns) ordered by status and identifier, and returns their
# identifiers from top to bottom, invisibly.
draw_audit <- function(out, main, xlab = NULL, differences = NULL) {
  out <- out[order(match(out$status, names(status_colours)), out$identifier, method = "radix"), ,
             drop = FALSE]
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
  layout <- plot_layout(out, differences)
  unit <- length_unit(layout$xmax)
  if (is.null(xlab)) xlab <- sprintf("position on the source (%s)", unit$name)
  graphics::par(mar = layout$mar, xaxs = "i", yaxs = "i", lend = 1)
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, layout$xmax * 1.02), ylim = c(0, layout$height))
  ticks <- pretty(c(0, layout$xmax))
  ticks <- ticks[ticks <= layout$xmax * 1.02]
  graphics::axis(1, at = ticks, labels = format(ticks / unit$size, big.mark = ",", trim = TRUE))
  graphics::title(xlab = xlab, line = 2.2)
  graphics::title(main = main, line = layout$mar[3] - 1.2)
  draw_rows(out, layout, differences)
  draw_labels(out, layout)
  draw_legend(layout)
  invisible(out$identifier)
}

status_colours <- c(IDENTICAL = "#009E73", DIVERGENT = "#D55E00", MISSING_PATH = "#0072B2",
                    MISSING_SOURCE = "#E69F00")
source_fill <- "grey86"
source_border <- "grey55"
legend_inset <- 0.1  # inches between the figure's edges and the legend keys
note_cex <- function(cex) min(cex, 0.8)
# Inches left of the rows: where a group's colour strip starts and ends, and where its label ends.
strip_in <- c(0.03, 0.09, 0.13)

# The rows of a table that `which` selects, in table order: `identifiers` is the table's
# identifier column and `table` names it in messages.
plot_rows <- function(identifiers, which, table, call = rlang::caller_env()) {
  n <- length(identifiers)
  if (is.null(which)) return(seq_len(n))
  if (is.character(which)) {
    unknown <- unique(setdiff(which, identifiers))
    if (length(unknown)) {
      shown <- paste(c(utils::head(unknown, 5L), if (length(unknown) > 5L) "..."),
                     collapse = ", ")
      loomwise_abort("{.arg which} names identifiers the audit does not have: {shown}",
                     "argument", call = call)
    }
    return(which(identifiers %in% which))
  }
  wrong <- function(what) {
    loomwise_abort(paste("{.arg which} must be identifiers, row numbers or a logical vector",
                         "over the {n} rows of {table}; {what}."), "argument", call = call)
  }
  if (is.logical(which)) {
    if (length(which) != n) wrong(sprintf("it is a logical vector of %d", length(which)))
    if (anyNA(which)) wrong("it holds NA")
    return(seq_len(n)[which])
  }
  if (is.numeric(which)) {
    if (anyNA(which) || any(which != trunc(which))) wrong("it holds numbers that are not whole")
    outside <- which[which < 1 | which > n]
    if (length(outside)) wrong(sprintf("it holds row %s", fmt(outside[1])))
    return(sort(unique(as.integer(which))))
  }
  wrong(sprintf("it is of type %s", typeof(which)))
}

# "6 identifiers", or "2 of 6 identifiers" for a selection; "in 7 rows" when an identifier takes
# several rows (one per graph that embeds it).
plot_count <- function(drawn, all) {
  n <- length(unique(drawn))
  total <- length(unique(all))
  text <- if (n == total) {
    sprintf("%d identifier%s", n, if (n == 1L) "" else "s")
  } else {
    sprintf("%d of %d identifiers", n, total)
  }
  if (length(drawn) > n) text <- sprintf("%s in %d rows", text, length(drawn))
  text
}

plot_title <- function(drawn, all) sprintf("%s along their source", plot_count(drawn, all))

# Row heights, margins and labels, from the device size. Rows are placed in inches from the
# bottom of the plot region. When every row has room for a readable label, each gets one; when
# not, the smallest status groups keep labelled rows (usually the few identifiers that went
# wrong) in up to half the height, and the others share the rest as thin rows under one label
# per group, so that a few hundred rows still fit and the exceptions stay readable.
plot_layout <- function(out, differences = NULL) {
  n <- nrow(out)
  csi <- graphics::par("csi")
  # The figure, not the device: the plot keeps to its panel under par(mfrow) or layout().
  din <- graphics::par("fin")
  legend <- legend_keys(out, differences)
  places <- legend_places(legend, din[1] - 2 * legend_inset)
  top <- 2.6 + max(places$line)
  bottom <- 3.6
  height <- max(din[2] - (top + bottom) * csi, din[2] * 0.3)
  line_in <- csi * 1.15  # the height of a row whose label has size 1
  groups <- group_labels(out)
  size <- groups$end - groups$start + 1L
  if (height / n >= line_in * 0.45) {
    cex <- min(0.9, height / n / line_in)
    h <- rep(height / n, n)
    labelled_group <- rep(TRUE, length(size))
    gap <- 0
  } else {
    cex <- 0.6
    gap <- line_in * cex * 0.5
    room <- height - (length(size) - 1L) * gap
    labelled_group <- rep(FALSE, length(size))
    for (g in order(size, groups$start)) {
      if ((sum(size[labelled_group]) + size[g]) * line_in * cex > room * 0.5) break
      labelled_group[g] <- TRUE
    }
    thin <- (room - sum(size[labelled_group]) * line_in * cex) / sum(size[!labelled_group])
    h <- rep(ifelse(labelled_group, line_in * cex, thin), size)
  }
  group_of <- rep(seq_along(size), size)
  labelled <- labelled_group[group_of]
  # Top down: each row below the one before, a gap between groups.
  bottom_y <- height - cumsum(h) - (group_of - 1L) * gap
  y <- bottom_y + h / 2
  groups$top <- (bottom_y + h)[groups$start]
  groups$bottom <- bottom_y[groups$end]
  groups$labelled <- labelled_group

  row_cex <- rep(cex, n)
  inches <- function(text, cex) {
    if (length(text)) max(graphics::strwidth(text, units = "inches", cex = cex)) else 0
  }
  left <- max(inches(out$identifier[labelled], cex) + csi,
              inches(groups$text[!labelled_group], 0.8) + strip_in[3] + csi / 2) / csi
  notes <- row_notes(out)
  notes[!labelled] <- ""
  right <- if (any(nzchar(notes))) {
    max(graphics::strwidth(notes, units = "inches", cex = note_cex(cex))) / csi + 1.5
  } else 1
  # Labels and notes share the width with the rows; past 60% of it, they are cut, not the rows.
  room <- din[1] / csi
  if (left + right > room * 0.6) {
    scale <- room * 0.6 / (left + right)
    left <- left * scale
    right <- right * scale
  }
  lengths <- c(out$source_length, out$graph_length)
  xmax <- max(c(lengths[!is.na(lengths)], 1))
  # Rows a few pixels high lose the band around the bar, then borders, then the triangles.
  dense <- h < 0.04
  list(mar = c(bottom, left, top, right), height = height, y = y, h = h, cex = row_cex,
       labelled = labelled, groups = groups, gap = gap, legend = legend, places = places,
       notes = notes, xmax = xmax, bar = ifelse(dense, 0.9, 0.42),
       band = ifelse(dense, 0.9, 0.7), borders = h >= 0.08, marks = h >= 0.12)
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
      DIVERGENT = divergence_text(row, short = TRUE),
      MISSING_PATH = "no traversal",
      MISSING_SOURCE = "no source"
    )
  }
  notes
}

group_labels <- function(out) {
  runs <- rle(out$status)
  ends <- cumsum(runs$lengths)
  starts <- ends - runs$lengths + 1
  data.frame(status = runs$values, start = starts, end = ends,
             text = sprintf("%s (%d)", tolower(sub("_", " ", runs$values)), runs$lengths),
             stringsAsFactors = FALSE)
}

# Very long and very short sequences share one axis; a minimum width keeps the short ones visible.
draw_rows <- function(out, layout, differences = NULL) {
  y <- layout$y
  min_width <- layout$xmax * 0.004
  widen <- function(from, to) pmax(to, from + min_width)
  band <- layout$band * layout$h / 2
  bar <- layout$bar * layout$h / 2
  border <- ifelse(layout$borders, source_border, NA)
  has_source <- !is.na(out$source_length)
  if (any(has_source)) {
    s <- has_source
    missing <- out$status[s] == "MISSING_PATH"
    outline <- ifelse(missing, status_colours[["MISSING_PATH"]], border[s])
    graphics::rect(0, y[s] - band[s], widen(0, out$source_length[s]), y[s] + band[s],
                   col = source_fill, border = outline,
                   lwd = ifelse(missing & layout$borders[s], 1.5, 1))
  }
  colour <- status_colours[out$status]
  traversed <- !is.na(out$graph_length)
  ranged <- traversed & !is.na(out$source_start_0based)
  whole <- traversed & !ranged
  bar_end <- bar_ends(out, differences)
  if (any(whole)) {
    graphics::rect(0, y[whole] - bar[whole], widen(0, bar_end[whole]),
                   y[whole] + bar[whole], col = colour[whole], border = NA)
  }
  if (any(ranged)) {
    from <- out$source_start_0based[ranged]
    to <- out$source_end_0based_exclusive[ranged]
    graphics::rect(from, y[ranged] - bar[ranged], widen(from, to), y[ranged] + bar[ranged],
                   col = colour[ranged], border = NA)
    gaps <- out$addressed_source_bases[ranged] < to - from
    if (any(gaps)) {
      graphics::rect(from[gaps], (y - bar)[ranged][gaps], to[gaps], (y + bar)[ranged][gaps],
                     density = 12, angle = 45, col = "white", border = NA, lwd = 1.5)
    }
  }
  # The part of a traversal beyond its source's end is cross-hatched: bases with nothing to match.
  over <- traversed & has_source & !ranged & bar_end > out$source_length
  if (any(over)) {
    graphics::rect(out$source_length[over], y[over] - bar[over], bar_end[over],
                   y[over] + bar[over], density = 20, angle = -45, col = "white", border = NA)
  }
  if (!is.null(differences)) draw_differences(out, layout, differences, min_width)
  div <- !is.na(out$source_position_1based)
  if (any(div)) {
    at <- out$source_position_1based - 0.5
    graphics::segments(at[div], (y - band)[div], at[div], (y + band)[div], lwd = 2, col = "black")
    marked <- div & layout$marks
    if (any(marked)) {
      graphics::points(at[marked], (y + band + 0.08 * layout$h)[marked], pch = 25, bg = "black",
                       col = "black", cex = pmin(1, layout$cex[marked] * 1.1), xpd = NA)
    }
    # Rows a pixel or two high: a tick of fixed size, taller than its row, stays visible.
    small <- div & !layout$marks
    if (any(small)) graphics::points(at[small], y[small], pch = "|", cex = 0.6, col = "black")
  }
}

# Where the bar of each row ends on the source axis: the graph's length, or, for a divergent
# traversal whose differences are listed, its source's length and the bases added after its end.
bar_ends <- function(out, differences) {
  has_source <- !is.na(out$source_length)
  # Bases the graph lacks or adds are placed on the source by the rows of its differences, so a
  # bar as long as the graph would end short of the bases after a deletion (and of their marks);
  # the rows of a cut list do not place them all.
  placed <- has_source & out$status == "DIVERGENT" & !is.null(differences) &
    out$identifier %in% differences$identifier &
    !(out$identifier %in% differences$identifier[grepl("list cut", differences$note,
                                                       fixed = TRUE)])
  bar_end <- out$graph_length
  if (any(placed)) {
    # Only bases added after the source's last base run past its end.
    at_end <- differences$kind %in% c("INSERTION", "COMPLEX") &
      differences$source_end_0based_exclusive ==
      out$source_length[match(differences$identifier, out$identifier)]
    added <- differences[which(at_end), , drop = FALSE]
    beyond <- tapply(pmax(added$graph_length - added$source_length, 0), added$identifier, sum)
    past <- as.vector(beyond)[match(out$identifier, names(beyond))]
    bar_end[placed] <- out$source_length[placed] + ifelse(is.na(past[placed]), 0, past[placed])
  }
  bar_end
}

insertion_colour <- "#56B4E9"

# Every listed difference on its row (see draw_rows()). Marks are binned to about a thousandth
# of the axis per row and kind, so that each spot is drawn once.
draw_differences <- function(out, layout, d, min_width) {
  row <- match(d$identifier, out$identifier)
  d <- d[!is.na(row), , drop = FALSE]
  row <- row[!is.na(row)]
  if (!length(row)) return(invisible())
  bin <- layout$xmax / 1000
  spot <- paste(row, d$kind, floor(d$source_start_0based / bin),
                floor(d$source_end_0based_exclusive / bin))
  keep <- !duplicated(spot)
  d <- d[keep, , drop = FALSE]
  row <- row[keep]
  y <- layout$y[row]
  h <- layout$h[row]
  bar <- (layout$bar * layout$h / 2)[row]
  band <- (layout$band * layout$h / 2)[row]
  from <- d$source_start_0based
  to <- pmax(d$source_end_0based_exclusive, from + min_width)
  centre <- (d$source_start_0based + d$source_end_0based_exclusive) / 2
  is <- function(kind) d$kind == kind
  k <- is("NOT_EMBEDDED")
  if (any(k)) {
    graphics::rect(from[k], y[k] - bar[k], to[k], y[k] + bar[k], col = source_fill, border = NA)
  }
  k <- is("DELETION")
  if (any(k)) {
    graphics::rect(from[k], y[k] - bar[k], to[k], y[k] + bar[k], col = "white",
                   border = ifelse(layout$borders[row[k]], "black", NA), lwd = 0.8)
  }
  k <- is("COMPLEX")
  if (any(k)) graphics::rect(from[k], y[k] - bar[k], to[k], y[k] + bar[k], col = "black",
                             border = NA)
  k <- is("SUBSTITUTION")
  if (any(k)) graphics::segments(centre[k], y[k] - bar[k], centre[k], y[k] + bar[k], lwd = 1)
  k <- is("INSERTION")
  if (any(k)) {
    big <- k & layout$marks[row]
    if (any(big)) {
      graphics::points(centre[big], (y - band)[big] - 0.05 * h[big], pch = 24,
                       bg = insertion_colour, col = "black", lwd = 0.6,
                       cex = pmin(0.9, layout$cex[row[big]]), xpd = NA)
    }
    small <- k & !layout$marks[row]
    # Thin rows: a line a little taller than the row, which the row's neighbours do not hide.
    if (any(small)) {
      graphics::segments(centre[small], (y - 0.8 * h)[small], centre[small], (y + 0.8 * h)[small],
                         lwd = 2, col = insertion_colour)
    }
  }
}

# Identifiers left and notes right of the labelled rows; a colour strip, the status and the count
# left of each group of thin rows, and a dotted line between groups set apart.
draw_labels <- function(out, layout) {
  usr <- graphics::par("usr")
  width <- usr[2] - usr[1]
  lab <- layout$labelled
  if (any(lab)) {
    cex <- layout$cex[lab]
    left <- usr[1] - graphics::strwidth("m", cex = cex[1]) * 0.5
    graphics::text(left, layout$y[lab], out$identifier[lab], adj = c(1, 0.5), cex = cex,
                   xpd = NA)
    right <- usr[2] + graphics::strwidth("m", cex = cex[1]) * 0.3
    graphics::text(right, layout$y[lab], layout$notes[lab], adj = c(0, 0.5),
                   cex = note_cex(cex[1]), xpd = NA,
                   col = ifelse(out$status[lab] == "IDENTICAL", "grey30", "black"))
  }
  groups <- layout$groups
  if (layout$gap > 0 && nrow(groups) > 1L) {
    between <- groups$bottom[-nrow(groups)] - layout$gap / 2
    graphics::segments(usr[1], between, usr[2], between, col = "grey40", lty = 3)
  }
  thin <- groups[!groups$labelled, , drop = FALSE]
  if (nrow(thin)) {
    # Placed in inches from the plot's edge, as the margin was measured, whatever its width.
    per_inch <- width / graphics::par("pin")[1]
    graphics::rect(usr[1] - strip_in[2] * per_inch, thin$bottom, usr[1] - strip_in[1] * per_inch,
                   thin$top, col = status_colours[thin$status], border = NA, xpd = NA)
    graphics::text(usr[1] - strip_in[3] * per_inch, (thin$top + thin$bottom) / 2, thin$text,
                   adj = c(1, 0.5), cex = 0.8, xpd = NA)
  }
}

# Keys in the top margin, drawn by hand: boxes for the statuses and the source band, a tick for
# the first difference, and hatching for what a traversal leaves out or overruns. Only the keys
# that the drawn rows need are shown.
legend_keys <- function(out, differences = NULL) {
  counts <- table(factor(out$status, levels = names(status_colours)))
  present <- names(status_colours)[counts > 0]
  keys <- c(sprintf("%s (%d)", tolower(sub("_", " ", present)), counts[present]),
            "source not in graph")
  kinds <- c(present, "SOURCE")
  if (any(!is.na(out$source_position_1based))) {
    keys <- c(keys, "first difference")
    kinds <- c(kinds, "MARK")
  }
  present_kinds <- intersect(edit_kinds, differences$kind)
  if (length(present_kinds)) {
    keys <- c(keys, tolower(present_kinds))
    kinds <- c(kinds, present_kinds)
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

draw_legend <- function(layout) {
  legend <- layout$legend
  cex <- legend$cex
  keys <- legend$keys
  kinds <- legend$kinds
  usr <- graphics::par("usr")
  pin <- graphics::par("pin")
  places <- layout$places
  per_inch <- (usr[2] - usr[1]) / pin[1]
  # The keys start at the figure's left edge, above the labels, to keep to as few lines as fit.
  left <- graphics::grconvertX(0, "nfc", "inches") + legend_inset
  x0 <- graphics::grconvertX(left, "inches", "user") + places$x0 * per_inch
  box_w <- places$box * per_inch
  gap <- places$gap * per_inch
  line_h <- graphics::strheight("M", cex = cex) * 1.8
  y0 <- usr[4] + line_h * (max(places$line) - places$line + 0.8)
  h <- graphics::strheight("M", cex = cex) * 0.6
  for (k in seq_along(keys)) {
    kind <- kinds[k]
    x <- x0[k]
    if (kind == "SUBSTITUTION") {
      graphics::rect(x, y0[k] - h, x + box_w, y0[k] + h, col = status_colours[["DIVERGENT"]],
                     border = NA, xpd = NA)
      graphics::segments(x + box_w / 2, y0[k] - h, x + box_w / 2, y0[k] + h, lwd = 1, xpd = NA)
    } else if (kind == "DELETION") {
      graphics::rect(x, y0[k] - h, x + box_w, y0[k] + h, col = status_colours[["DIVERGENT"]],
                     border = NA, xpd = NA)
      graphics::rect(x + box_w / 3, y0[k] - h, x + 2 * box_w / 3, y0[k] + h, col = "white",
                     border = "black", lwd = 0.8, xpd = NA)
    } else if (kind == "COMPLEX") {
      graphics::rect(x, y0[k] - h, x + box_w, y0[k] + h, col = "black", border = NA, xpd = NA)
    } else if (kind == "INSERTION") {
      graphics::points(x + box_w / 2, y0[k], pch = 24, bg = insertion_colour, col = "black",
                       lwd = 0.6, cex = 0.9, xpd = NA)
    } else if (kind == "MARK") {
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
