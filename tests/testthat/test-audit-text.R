# What print() and summary() say about outcomes that a status count alone would misrepresent.

# p1 runs two bases past its 4-base source, p2 stops two bases short of its source, w1's two
# ranged walks leave 140 of 200 source bases out, w2 spells only a prefix of its source, m is a
# source without traversal and g a traversal without source.
partial_inputs <- function(dir) {
  s100 <- paste(rep("ACGTTGCA", 25), collapse = "")
  write_inputs(dir, c(
    "S\t1\tACGTAC", "S\t2\tACGTACGT", sprintf("S\t4\t%s", substr(s100, 1, 30)),
    sprintf("S\t5\t%s", substr(s100, 51, 80)),
    "P\tp1\t1+\t*", "P\tp2\t2+\t*", "P\tg\t2-\t*",
    "W\tw1\t0\tx\t0\t30\t>4", "W\tw1\t0\tx\t50\t80\t>5", "W\tw2\t0\tx\t*\t*\t>2"
  ), list(c(">p1", "ACGT", ">p2", "ACGTACGTAC", ">w1#0#x", s100, ">w2#0#x",
            "ACGTACGTACGTACGTACGT", ">m", "ACGT")))
}

test_that("print and summary tell partial embeddings, overruns and one-sided identifiers", {
  inputs <- partial_inputs(scratch_dir())
  for (statistics in c("basic", "comprehensive")) {
    result <- audit_graph(inputs$gfa, inputs$fastas, statistics = statistics,
                          temp_dir = inputs$tmp)
    printed <- capture.output(print(result))
    expected <- c(
      "6 identifiers: 2 identical \\(2 only partly embedded\\), 2 divergent, 1 missing path",
      paste("w1#0#x \\[W\\]: the graph holds 60 of its 200 source bases \\(70% left out\\);",
            "walks span source bases 1-80"),
      "w2#0#x \\[W\\]: the graph holds the first 8 of its 20 source bases \\(60% left out\\)$",
      paste("p1 \\[P\\]: graph runs 2 bases past the end of its 4-base source",
            "\\(first extra base in segment 1\\+, position 5\\)"),
      "p2 \\[P\\]: graph ends after 8 of its source's 10 bases",
      "^Missing path, a source sequence without traversal \\(1\\):$",
      "^Missing source, a traversal without source sequence \\(1\\):$"
    )
    for (pattern in expected) {
      expect_true(any(grepl(pattern, printed)), info = paste(statistics, pattern))
    }
    expect_identical(printed[which(grepl("^Missing path", printed)) + 1L], "  m")
    expect_identical(printed[which(grepl("^Missing source", printed)) + 1L], "  g")
    out <- as.data.frame(result)
    at <- match(c("w1#0#x", "w2#0#x", "p1", "p2"), out$identifier)
    expect_identical(out$embedded_bases[at], c(60, 8, NA, NA))
    expect_identical(out$bases_past_source_end[at], c(NA, NA, 2, NA))
  }
})

# A walk whose range ends at the source's end and that spells more than its range runs past the
# range, not past the source: print() and the plot's notes say the same.
test_that("a walk past a range that ends with its source is a range difference", {
  inputs <- write_inputs(scratch_dir(), c(
    "S\t1\tCGTACGG", "S\t2\tACGTAC", "W\tw\t0\tx\t5\t10\t>1", "P\tp\t2+\t*"
  ), list(c(">w#0#x", "ACGTACGTAC", ">p", "ACGT")))
  result <- audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp)
  out <- as.data.frame(result)
  expect_identical(out$identifier, c("p", "w#0#x"))
  expect_identical(out$divergence_kind, c("BASE", "RANGE_LENGTH"))
  expect_identical(out$bases_past_source_end, c(2, NA))
  printed <- capture.output(print(result))
  expect_true(any(grepl("p [P]: graph runs 2 bases past the end", printed, fixed = TRUE)))
  expect_true(any(grepl("w#0#x [W]: walk spells 7 bases for a range of 5", printed,
                        fixed = TRUE)))
  expect_identical(loomwiseAudit:::row_notes(out),
                   c("runs 2 bases past the end", "walk of 7 for a range of 5"))
})

test_that("long lists of one-sided identifiers are cut in print but longer in summary", {
  dir <- scratch_dir()
  n <- 30
  inputs <- write_inputs(dir, c("S\t1\tACGT", sprintf("P\tg%02d\t1+\t*", seq_len(n))),
                         list(c(rbind(sprintf(">m%02d", seq_len(n)), "ACGT"))))
  result <- audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp)
  printed <- capture.output(print(result))
  expect_true(any(grepl("^  m01, m02, m03, m04, m05$", printed)))
  expect_identical(sum(grepl("\\.\\.\\. and 25 more \\(see summary\\(\\)\\)", printed)), 2L)
  summarised <- capture.output(summary(result))
  expect_identical(sum(grepl("\\.\\.\\. and 10 more \\(see as.data.frame\\(\\)\\)", summarised)),
                   2L)
  expect_true(any(grepl("g20", summarised)))
  expect_false(any(grepl("g21", summarised)))
})

test_that("print names the span of path fragments as fragments", {
  dir <- scratch_dir()
  s200 <- paste(rep("ACGTTGCA", 25), collapse = "")
  inputs <- write_inputs(dir, c(sprintf("S\t1\t%s", substr(s200, 11, 40)), "P\tx[10-40]\t1+\t*"),
                         list(c(">x", s200)))
  result <- audit_graph(inputs$gfa, inputs$fastas, path_subranges = TRUE, temp_dir = inputs$tmp)
  printed <- capture.output(print(result))
  expect_true(any(grepl(paste("x \\[P\\]: the graph holds 30 of its 200 source bases",
                              "\\(85% left out\\); fragments span source bases 11-40"), printed)))
  expect_false(any(grepl("walks span", printed)))
})
