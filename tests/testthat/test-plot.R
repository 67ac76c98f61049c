# plot() of an audit result, drawn on a PNG device as a user would save it.

render <- function(result, ..., width = 640, height = 480) {
  path <- withr::local_tempfile(fileext = ".png", .local_envir = parent.frame())
  grDevices::png(path, width = width, height = height)
  drawn <- tryCatch(plot(result, ...), finally = grDevices::dev.off())
  expect_gt(file.size(path), 1000)
  drawn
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
