# The command line's outputs of the differences.

test_that("the difference outputs are refused before the audit when they cannot be written", {
  dir <- scratch_dir()
  gfa <- extdata("example.gfa")
  a <- extdata("example_A.fa")
  b <- extdata("example_B.fa.gz")
  out <- file.path(dir, "d.vcf")
  cases <- list(
    list(c("--vcf", out, a, b), "--vcf describes one source file and there are 2: put \\{source\\}"),
    list(c("--vcf", "-", "--bed", "-", a), "--vcf and --bed cannot all write to standard output"),
    list(c("--tsv", "-", "--paf", "-", a), "--tsv and --paf cannot all write to standard output"),
    list(c("--vcf", out, "--no-differences", a), "--no-differences lists none for --vcf"),
    list(c("--bed", out, "--vcf", out, a), "--vcf and --bed name the same file"),
    list(c("--differences", file.path(dir, "{source}.tsv"), a), "without \\{source\\}"),
    list(c("--paf", file.path(dir, "nowhere", "{source}.paf"), a), "no such folder"),
    list(c("--bed", dir, a), "it is a folder"))
  for (case in cases) {
    run <- run_exe(c("--gfa", gfa, case[[1]]), dir)
    expect_identical(run$status, 3L, info = case[[2]])
    expect_match(paste(run$stderr, collapse = "\n"), case[[2]], info = case[[2]])
  }
  expect_false(file.exists(out))
})

test_that("an invalid run leaves existing difference outputs as they were", {
  dir <- scratch_dir()
  outs <- file.path(dir, c("d.tsv", "d.vcf", "d.bed", "d.paf"))
  for (f in outs) writeLines("kept", f)
  run <- run_exe(c("--gfa", extdata("example_invalid.gfa"), extdata("example_A.fa"),
                   extdata("example_B.fa.gz"), "--quiet", "--differences", outs[1],
                   "--vcf", sub("d.vcf", "{source}.vcf", outs[2], fixed = TRUE),
                   "--bed", sub("d.bed", "{source}.bed", outs[3], fixed = TRUE),
                   "--paf", sub("d.paf", "{source}.paf", outs[4], fixed = TRUE)), dir)
  expect_identical(run$status, 2L)
  for (f in outs) expect_identical(readLines(f), "kept")
  expect_setequal(list.files(dir), basename(outs))
})

test_that("- writes a format to standard output, alone", {
  dir <- scratch_dir()
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(40, 30))),
                       edits = list(chr1 = list(list(start = 3, end = 4, bases = "A"))))
  rds <- file.path(dir, "r.rds")
  saveRDS(m$result, rds)
  for (format in c("vcf", "bed", "paf", "differences")) {
    code <- sprintf(paste0("invisible(loomwiseAudit:::cli_write(readRDS('%s'), ",
                           "list(%s = '-'), 0L))"), rds, format)
    out <- system2(rscript(), c("-e", shQuote(code)), stdout = TRUE, stderr = FALSE,
                   env = cli_env())
    expected <- file.path(dir, paste0("expected.", format))
    write_differences(m$result, expected,
                      loomwiseAudit:::cli_difference_formats[[format]])
    expect_identical(out, readLines(expected), info = format)
  }
})

test_that("what cannot be written after the audit is said in the command line's words", {
  dir <- scratch_dir()
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(40, 31)), c(chr1 = random_bases(40, 32))),
                       edits = list(chr1 = list(list(start = 3, end = 4, bases = "A"))))
  bed <- file.path(dir, "d.bed")
  # A job table's sheets are read by the audit: their source files are known only after it.
  expect_error(loomwiseAudit:::cli_difference_texts(m$result, list(bed = bed)),
               "--bed describes one source file and there are 2: put \\{source\\} in its file name")
  expect_error(loomwiseAudit:::cli_difference_texts(m$result, list(vcf = "-")),
               "--vcf - describes one source file and there are 2")
  r <- m$result
  r$differences <- NULL
  expect_error(loomwiseAudit:::cli_difference_texts(r, list(bed = bed)),
               "The audit listed no differences for --bed: audit without --no-differences")
  expect_false(file.exists(bed))
})
