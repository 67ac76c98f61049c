# Sources from vectors and from sample sheets.

test_that("sample, haplotype and prefix are recycled along the paths", {
  a <- extdata("example_A.fa")
  b <- extdata("example_B.fa.gz")
  src <- fasta_source(c(a, b, a), sample = c("A", "B", "C"), haplotype = 1)
  expect_identical(vapply(src, `[[`, "", "mode"), rep("pansn", 3))
  expect_identical(vapply(src, `[[`, "", "sample"), c("A", "B", "C"))
  expect_identical(vapply(src, `[[`, "", "haplotype"), c("1", "1", "1"))
  pre <- fasta_source(c(a, b), prefix = c("x_", "y_"))
  expect_identical(vapply(pre, `[[`, "", "mode"), c("prefix", "prefix"))
  expect_identical(vapply(pre, `[[`, "", "prefix"), c("x_", "y_"))
  # Without mode, PanSN fields mean PanSN naming: the example then matches A's identifiers.
  result <- audit_graph(extdata("example.gfa"), fasta_source(a, sample = "A", haplotype = 1))
  expect_identical(result$outcomes$status[result$outcomes$identifier == "A#1#chr1"], "IDENTICAL")
})

test_that("bad naming fields are errors that name the file", {
  a <- extdata("example_A.fa")
  cases <- list(
    list(list(a, sample = "HG#000", haplotype = 1), "must be non-empty and contain no '#'"),
    list(list(a, sample = "", haplotype = 1), "example_A.fa': each must be non-empty"),
    list(list(a, sample = "A", haplotype = "1#"), "example_A.fa': each must be non-empty"),
    list(list(a, sample = "A", haplotype = "1\n"), "contain no '#', tab or line end"),
    list(list(c(a, a), sample = c("A", "B", "C"), haplotype = 1),
         "`sample` has 3 values for 2 files"),
    list(list(a, sample = NA_character_, haplotype = 1), "without NA"),
    list(list(a, mode = "none", sample = "A"), "`sample` does not apply when mode is \"none\""),
    list(list(a, sample = "A", haplotype = 1, prefix = "p"), "Give `mode`"),
    list(list(a, mode = "pan"), '`mode` must be "none", "pansn", or "prefix" (got "pan").')
  )
  for (case in cases) {
    expect_error(do.call(fasta_source, case[[1]]), case[[2]], fixed = TRUE,
                 class = "loomwise_error")
  }
  # The modes are the engine's names, and so is the PanSN field rule.
  expect_identical(loomwiseAudit:::engine_names("mode"), c("none", "pansn", "prefix"))
  expect_identical(loomwiseAudit:::pansn_fields(c("HG002", "1", "", "a#b", "a\tb", NA)),
                   c(TRUE, TRUE, FALSE, FALSE, FALSE, FALSE))
})

test_that("a sample sheet names its files relative to itself", {
  dir <- scratch_dir()
  sub <- file.path(dir, "assemblies")
  dir.create(sub)
  file.copy(extdata("example_A.fa"), file.path(sub, "A.fa"))
  file.copy(extdata("example_B.fa.gz"), file.path(sub, "B.fa.gz"))
  sheet <- file.path(dir, "samples.tsv")
  writeLines(c("sample\tpath\thaplotype\tmode",
               "A\tassemblies/A.fa\t1\t",
               "\tassemblies/B.fa.gz\t\tnone"), sheet)
  withr::with_dir(tempdir(), src <- read_source_sheet(sheet))
  expect_identical(vapply(src, `[[`, "", "path"),
                   normalizePath(file.path(sub, c("A.fa", "B.fa.gz"))))
  expect_identical(vapply(src, `[[`, "", "mode"), c("pansn", "none"))
  reference <- as.data.frame(audit_graph(extdata("example.gfa"), example_sources()))
  expect_identical(as.data.frame(audit_graph(extdata("example.gfa"), src)), reference)
  # The same table as a data frame, with paths relative to the working directory.
  table <- data.frame(path = c("assemblies/A.fa", "assemblies/B.fa.gz"), sample = c("A", NA),
                      haplotype = c(1, NA))
  withr::with_dir(dir, {
    expect_identical(as.data.frame(audit_graph(extdata("example.gfa"), table)), reference)
  })
  bad <- file.path(dir, "bad.tsv")
  # Each error names the sheet and what it found: its columns, or the row.
  cases <- list(
    list(c("file\tsample", "a.fa\tA"),
         'has no path column.\ni Its columns are "file" and "sample".'),
    list(c("Path\tsample", "a.fa\tA"), 'has no path column.\ni Its columns are "Path" and "sample".'),
    list(c("path sample haplotype", "assemblies/A.fa A 1"),
         "Its columns are \"path sample haplotype\".\ni Columns are separated by tabs, not spaces."),
    list(c("path\thap", "assemblies/A.fa\t1"),
         'has the unknown column "hap".\ni Its columns can be "path", "mode", "sample", "haplotype", and "prefix".\ni Did you mean "haplotype"?'),
    list(c("path\tsample\thaplotype", "assemblies/A.fa\tA\t1", "assemblies/B.fa.gz\tB\tpaternal"),
         'row 2: haplotype "paternal" is not a number (1, 2, ...).'),
    list(c("path\tsample\thaplotype", "assemblies/A.fa\tA#1\t1"), "row 1: PanSN sample"),
    list(c("path", "assemblies/none.fa"), "row 1: FASTA file not found"),
    list(c("path\tmode", "assemblies/A.fa\tPanSN"),
         'row 1: `mode` must be "none", "pansn", or "prefix" (got "PanSN")'),
    list(c("path\tsample", "\tA"), "row 1: it has no path.")
  )
  for (case in cases) {
    writeLines(case[[1]], bad)
    expect_error(read_source_sheet(bad), case[[2]], fixed = TRUE, class = "loomwise_error_input",
                 info = case[[1]][1])
  }
  # A data frame is checked alike.
  expect_error(read_source_sheet(data.frame(path = "a.fa", hap = 1)),
               'The source table has the unknown column "hap"', fixed = TRUE)
  expect_error(read_source_sheet(file.path(dir, "absent.tsv")), "Sample sheet not found")
})
