# plot() of an audit result, drawn on a PNG device as a user would save it.

render <- function(result, ..., width = 640, height = 480) {
  path <- withr::local_tempfile(fileext = ".png", .local_envir = parent.frame())
  grDevices::png(path, width = width, height = height)
  drawn <- tryCatch(plot(result, ...), finally = grDevices::dev.off())
  expect_gt(file.size(path), 1000)
  drawn
}

# The texts a plot writes, in drawing order: the title first, then labels, notes, legend keys.
drawn_words <- function(x, ..., width = 480, height = 480) {
  path <- withr::local_tempfile(fileext = ".png")
  grDevices::png(path, width = width, height = height)
  grDevices::dev.control("enable")
  recorded <- tryCatch({
    plot(x, ...)
    grDevices::recordPlot()
  }, finally = grDevices::dev.off())
  words <- lapply(recorded[[1]], function(entry) {
    args <- as.list(entry[[2]])
    routine <- if (is.list(args[[1]])) args[[1]]$name else ""
    if (identical(routine, "C_title")) return(args[[2]])
    if (identical(routine, "C_text")) return(args[[3]])
    NULL
  })
  unlist(words)
}

test_that("the bundled example is drawn one row per identifier, by status then name", {
  skip_if_not(capabilities("png"))
  result <- audit_graph(extdata("example.gfa"), example_sources())
  expect_identical(render(result), c("A#1#chr1", "A#1#chr2", "B#1#chr1", "B#1#chr2",
                                     "A#1#chrM", "C#1#chr1"))
  out <- as.data.frame(result)
  cases <- list(
    list(which = c("C#1#chr1", "B#1#chr2"), drawn = c("B#1#chr2", "C#1#chr1")),
    list(which = out$status != "IDENTICAL", drawn = c("B#1#chr2", "A#1#chrM", "C#1#chr1")),
    list(which = c(6, 1), drawn = c("A#1#chr1", "C#1#chr1")),
    list(which = character(), drawn = character())
  )
  for (case in cases) {
    expect_identical(render(result, which = case$which, main = "selected"), case$drawn)
  }
  expect_error(render(result, which = "Z#1#chr9"), "identifiers the audit does not have: Z#1#chr9")
  expect_error(render(result, which = 7), "`which` must be identifiers")
  expect_error(render(result, which = c(TRUE, FALSE)), "`which` must be identifiers")
  errors <- list(list(7, "the 6 rows of the outcomes (as.data.frame()); it holds row 7"),
                 list(c(TRUE, FALSE), "it is a logical vector of 2"),
                 list(c(1, NA), "not whole"), list(list(1), "it is of type list"))
  for (case in errors) expect_error(render(result, which = case[[1]]), case[[2]], fixed = TRUE)
  expect_identical(drawn_words(result, which = out$status != "IDENTICAL")[1],
                   "3 of 6 identifiers along their source")
  invalid <- audit_graph(extdata("example_invalid.gfa"), example_sources())
  expect_error(plot(invalid), "audit did not complete")
})

test_that("partial walks, overruns and hundreds of rows are drawn on small and large devices", {
  skip_if_not(capabilities("png"))
  dir <- scratch_dir()
  n <- 150L
  s100 <- paste(rep("ACGTTGCA", 25), collapse = "")
  inputs <- write_inputs(dir, c(
    "S\t1\tACGTAC", sprintf("S\t4\t%s", substr(s100, 1, 30)),
    sprintf("S\t5\t%s", substr(s100, 51, 80)), "P\tover\t1+\t*",
    "W\tgaps\t0\tx\t0\t30\t>4", "W\tgaps\t0\tx\t50\t80\t>5",
    sprintf("P\tg%03d\t1+\t*", seq_len(n))),
    list(c(">over", "ACGT", ">gaps#0#x", s100, rbind(sprintf(">m%03d", seq_len(n)), "ACGT"))))
  result <- audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp)
  expect_identical(nrow(as.data.frame(result)), 2L * n + 2L)
  for (size in list(c(480, 480), c(1200, 900))) {
    drawn <- render(result, width = size[1], height = size[2])
    expect_identical(drawn[1:2], c("gaps#0#x", "over"))
    expect_length(drawn, 2L * n + 2L)
  }
  expect_identical(render(result, which = c("gaps#0#x", "over")), c("gaps#0#x", "over"))
})

test_that("which selects rows of the combined table of many graphs, and the title counts them", {
  skip_if_not(capabilities("png"))
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  src <- fasta_source(inputs$fasta, sample = "HG1", haplotype = 1)
  # Graph order (chr23, chr1, chr2) is not identifier order, as in as.data.frame().
  run <- function(gfa) {
    jobs <- data.frame(gfa = gfa)
    jobs$sources <- rep(list(src), length(gfa))
    audit_graphs(jobs, temp_dir = dir)
  }
  audits <- run(inputs$gfa[c(3, 1, 2)])
  combined <- audits$combined
  expect_identical(combined$status, c("IDENTICAL", "IDENTICAL", "IDENTICAL", "DIVERGENT",
                                      "MISSING_PATH"))
  cases <- list(
    list(NULL, c("HG1#1#chr1", "chr2.gfa: HG1#1#chr2", "chr23.gfa: HG1#1#chr2", "HG1#1#chr3",
                 "HG1#1#chrUn"), "3 graphs, 4 identifiers in 5 rows along their source"),
    list(combined$status != "IDENTICAL", c("HG1#1#chr3", "HG1#1#chrUn"),
         "3 graphs, 2 of 4 identifiers along their source"),
    list("HG1#1#chr2", c("chr2.gfa: HG1#1#chr2", "chr23.gfa: HG1#1#chr2"),
         "3 graphs, 1 of 4 identifiers in 2 rows along their source"),
    list(c(3, 1), c("HG1#1#chr1", "chr23.gfa: HG1#1#chr2"),
         "3 graphs, 2 of 4 identifiers along their source")
  )
  for (case in cases) {
    expect_identical(render(audits, which = case[[1]]), case[[2]])
    words <- drawn_words(audits, which = case[[1]])
    expect_identical(words[1], case[[3]])
  }
  errors <- list(list("HG1#1#chr9", "identifiers the audit does not have: HG1#1#chr9"),
                 list(c(TRUE, FALSE), "the 5 rows of `combined`; it is a logical vector of 2"),
                 list(6, "the 5 rows of `combined`; it holds row 6"))
  for (case in errors) expect_error(render(audits, which = case[[1]]), case[[2]], fixed = TRUE)
  # A graph that did not complete leaves chrUn unknown: selected, it is counted, not drawn.
  # (The fourth job's sources are nothing audit_graph() takes: it fails when it runs.)
  file.copy(inputs$gfa[1], file.path(dir, "other.gfa"))
  jobs <- data.frame(gfa = c(inputs$gfa[c(3, 1, 2)], file.path(dir, "other.gfa")))
  jobs$sources <- c(rep(list(src), 3), list(42))
  failed <- audit_graphs(jobs, temp_dir = dir)
  expect_identical(failed$jobs$state[4], "failed")
  expect_identical(render(failed, which = failed$combined$status != "IDENTICAL"), "HG1#1#chr3")
  expect_identical(drawn_words(failed, which = failed$combined$status != "IDENTICAL")[1],
                   "4 graphs, 1 of 3 identifiers along their source (1 unknown not drawn)")
})

test_that("two hundred traversals stay readable on small and large devices", {
  skip_if_not(capabilities("png"))
  dir <- scratch_dir()
  n <- 200L
  set.seed(5)
  bases <- vapply(seq_len(n), function(i) {
    paste(sample(c("A", "C", "G", "T"), 20 + i, replace = TRUE), collapse = "")
  }, "")
  ids <- sprintf("s%03d", seq_len(n))
  spelled <- bases
  substr(spelled[c(7, 150)], 5, 5) <- ifelse(substr(spelled[c(7, 150)], 5, 5) == "A", "C", "A")
  # s200 has no traversal and the graph's "lost" no source.
  graph <- function(rows) {
    c(sprintf("S\t%d\t%s", rows, spelled[rows]), sprintf("P\t%s\t%d+\t*", ids[rows], rows))
  }
  inputs <- write_inputs(dir, c(graph(seq_len(n - 1L)), "S\tx\tACGT", "P\tlost\tx+\t*"),
                         list(c(rbind(paste0(">", ids), bases))))
  one <- audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp)
  parts <- split(seq_len(n - 1L), rep(1:4, length.out = n - 1L))
  gfas <- vapply(seq_along(parts), function(k) {
    path <- file.path(dir, sprintf("part%d.gfa", k))
    writeLines(c(graph(parts[[k]]), if (k == 1L) c("S\tx\tACGT", "P\tlost\tx+\t*")), path)
    path
  }, "")
  jobs <- data.frame(gfa = gfas)
  jobs$sources <- rep(list(inputs$fastas), 4)
  many <- audit_graphs(jobs, temp_dir = inputs$tmp)
  expect_identical(table(many$combined$status)[["IDENTICAL"]], 197L)
  exceptions <- c("s007", "s150", "s200", "lost")
  for (x in list(one, many)) {
    for (size in list(c(480, 480), c(1200, 900))) {
      words <- drawn_words(x, width = size[1], height = size[2])
      # The exceptions keep their labelled rows and notes; the identical rows are thin, under one
      # label with their count, and the legend counts every status.
      expect_true(all(c(exceptions, "differs at base 5", "no traversal", "no source",
                        "identical (197)", "divergent (2)", "missing path (1)",
                        "missing source (1)", "first difference") %in% words))
      expect_false(any(ids[-c(7, 150, 200)] %in% words))
      expect_identical(sum(words == "identical (197)"), 2L)
    }
  }
  # Measured on the device: the legend and the group label fit in the figure, rows never overlap,
  # and each first difference is marked.
  for (size in list(c(480, 480), c(1200, 900))) {
    path <- withr::local_tempfile(fileext = ".png")
    grDevices::png(path, width = size[1], height = size[2])
    out <- one$outcomes[order(match(one$outcomes$status, names(loomwiseAudit:::status_colours)),
                              one$outcomes$identifier, method = "radix"), ]
    layout <- loomwiseAudit:::plot_layout(out)
    legend <- layout$legend
    ends <- layout$places$x0 + layout$places$box + layout$places$gap / 2 +
      graphics::strwidth(legend$keys, units = "inches", cex = legend$cex)
    label <- graphics::strwidth("identical (197)", units = "inches", cex = 0.8)
    csi <- graphics::par("csi")
    grDevices::dev.off()
    expect_lte(max(ends) + 2 * loomwiseAudit:::legend_inset, size[1] / 72)
    expect_gte(layout$mar[2] * csi, label + loomwiseAudit:::strip_in[3])
    expect_true(all(-diff(layout$y) >= (layout$h[-1] + layout$h[-nrow(out)]) / 2 - 1e-9))
    expect_lte(max(layout$y + layout$h / 2), layout$height + 1e-9)
    expect_identical(out$identifier[layout$labelled], c("s007", "s150", "s200", "lost"))
  }
})
