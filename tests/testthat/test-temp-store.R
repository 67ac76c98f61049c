test_that("the temporary store round-trips and leaves nothing behind", {
  dir <- tempfile("store")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  result <- check_temp_store(dir)
  expect_named(result, c("path", "cleaned"))
  expect_true(result$cleaned)
  expect_identical(normalizePath(dirname(result$path)), normalizePath(dir))
  expect_match(basename(result$path), "^loomwiseAudit-[0-9a-f]{32}\\.tmp$")
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0)
  direct <- .Call(loomwiseAudit:::`_loomwiseAudit_spool_test`, dir)
  expect_true(direct$cleaned)
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0)
})

test_that("an unusable directory is an error that names it", {
  dir <- tempfile("store")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  missing <- file.path(dir, "absent")
  expect_error(check_temp_store(missing),
               paste0("TEMP_STORE ", missing, ": directory is unavailable"), fixed = TRUE)
  plain <- file.path(dir, "plain.txt")
  writeLines("x", plain)
  expect_error(check_temp_store(plain),
               paste0("TEMP_STORE ", plain, ": directory is unavailable"), fixed = TRUE)
  expect_identical(list.files(dir), "plain.txt")
  expect_error(check_temp_store(NA_character_), "`dir` must be a single non-NA string")
})

test_that("a directory whose file system takes no files gives the real reason, shown once", {
  skip_if_not(file.exists("/proc/self/status"), "no procfs")
  result <- audit_graph(extdata("example.gfa"), example_sources(), temp_dir = "/proc")
  expect_identical(result$state, "invalid")
  d <- diagnostics(result)
  expect_identical(c(d$category, d$code), c("operational", "TEMP_STORE"))
  reason <- "the file system of this directory does not take new files"
  expect_identical(d$message, "the temporary store failed")
  expect_match(d$path, "^/proc/loomwiseAudit-[0-9a-f]{32}\\.tmp$")
  expect_identical(d$details, paste0("reason=", reason))
  printed <- capture.output(print(result))
  row <- grep("TEMP_STORE", printed, value = TRUE)
  expect_length(row, 1L)
  expect_match(row, paste0("^  loomwiseAudit-[0-9a-f]{32}\\.tmp  TEMP_STORE  ",
                           "the temporary store failed \\(reason=", reason, "\\)$"))
})

test_that("a file-size limit is a diagnostic, not the end of the R session", {
  skip_on_os("windows")
  skip_if(Sys.which("Rscript") == "", "no Rscript")
  dir <- scratch_dir()
  segment <- paste(rep("ACGT", 25000), collapse = "")  # 100 kB: past a 32 kB limit
  inputs <- write_inputs(dir, c(paste0("S\t1\t", segment), "P\tx\t1+\t*"),
                         list(c(">x", segment)))
  script <- file.path(dir, "audit.R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(dirname(find.package("loomwiseAudit")))),
    "library(loomwiseAudit)",
    sprintf("result <- audit_graph(%s, fasta_source(%s), temp_dir = %s)",
            deparse(inputs$gfa), deparse(inputs$fastas), deparse(inputs$tmp)),
    "print(result)",
    "cat('left:', length(list.files(commandArgs(TRUE)[1])), '\\n')"
  ), script)
  # ulimit counts in blocks of 512 bytes in the POSIX shell.
  out <- suppressWarnings(system2("sh", c("-c", shQuote(paste(
    "ulimit -f 64 && exec", shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla",
    shQuote(script), shQuote(inputs$tmp)))), stdout = TRUE, stderr = TRUE))
  expect_null(attr(out, "status"))
  row <- grep("TEMP_STORE", out, value = TRUE)
  expect_length(row, 1L)
  expect_match(row, "write failed: file too large (the file-size limit is 32768 bytes)",
               fixed = TRUE)
  expect_true("left: 0 " %in% out)
  expect_length(list.files(inputs$tmp, all.files = TRUE, no.. = TRUE), 0)
})
