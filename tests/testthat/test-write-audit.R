# The run record, and results written as TSV and JSON and read back.

test_that("every result records its run", {
  before <- Sys.time()
  result <- audit_graph(extdata("example.gfa"), example_sources())
  run <- result$run
  expect_named(run, c("package_version", "gfa", "sources", "started", "seconds"))
  expect_identical(run$package_version, as.character(packageVersion("loomwiseAudit")))
  expect_identical(run$gfa, normalizePath(extdata("example.gfa")))
  expect_identical(run$sources$path, normalizePath(c(extdata("example_A.fa"),
                                                     extdata("example_B.fa.gz"))))
  expect_identical(run$sources$mode, c("pansn", "none"))
  expect_match(run$started, "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
  started <- as.POSIXct(run$started, format = "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
  expect_true(abs(as.numeric(difftime(started, before, units = "secs"))) < 5)
  expect_named(run$seconds, c("sources", "graph", "audit"))
  expect_true(all(unlist(run$seconds) >= 0))
  expect_null(result$stage_seconds)
  invalid <- audit_graph(extdata("example_invalid.gfa"), example_sources())
  expect_identical(invalid$run$seconds$audit, NA_real_)
  expect_false(is.na(invalid$run$seconds$graph))
})

test_that("TSV and JSON read back", {
  dir <- scratch_dir()
  for (statistics in c("basic", "comprehensive")) {
    result <- audit_graph(extdata("example.gfa"), example_sources(), statistics = statistics)
    tsv <- file.path(dir, "out.tsv")
    json <- file.path(dir, "out.json")
    expect_invisible(write_audit(result, tsv))
    write_audit(result, json, "json")
    expect_identical(read_outcomes_tsv(tsv), as.data.frame(result))
    expect_identical(readLines(tsv, n = 1),
                     paste(names(as.data.frame(result)), collapse = "\t"))

    back <- jsonlite::fromJSON(json)
    expect_named(back, c("state", "summary", "statistics", "telemetry", "native_provenance",
                         "differences", "traversal_spans", "run", "diagnostics", "outcomes"))
    expect_identical(back$state, "completed")
    expect_equal(back$summary, result$summary)
    expect_equal(back$telemetry, result$telemetry)
    expect_equal(back$native_provenance, result$native_provenance)
    expect_equal(back$run$sources, result$run$sources)
    expect_identical(back$run$started, result$run$started)
    expect_equal(with_outcome_types(back$outcomes), result$outcomes)
    if (statistics == "comprehensive") {
      expect_equal(back$statistics$global$bases, result$statistics$global$bases)
    }
  }
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("out.tsv", "out.json"))

  invalid <- audit_graph(extdata("example_invalid.gfa"), example_sources())
  write_audit(invalid, json, "json")
  back <- jsonlite::fromJSON(json)
  expect_named(back, c("state", "run", "diagnostics", "outcomes"))
  expect_identical(back$diagnostics$code, diagnostics(invalid)$code)
  expect_identical(back$diagnostics$details$end[2], "500")
  write_audit(invalid, tsv)
  expect_identical(readLines(tsv), paste(names(as.data.frame(result)), collapse = "\t"))
})

test_that("a failed write leaves the old file and no temporary one", {
  dir <- scratch_dir()
  result <- audit_graph(extdata("example.gfa"), example_sources())
  expect_error(write_audit(result, file.path(dir, "none", "out.tsv")), "no such folder")
  target <- file.path(dir, "out.tsv")
  writeLines("old", target)
  expect_error(write_audit(result, target, "xml"), "should be one of")
  expect_identical(readLines(target), "old")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "out.tsv")
  expect_output(write_audit(result, stdout()), "^identifier\tsource_index")
})

test_that("only an absent or regular file is replaced; a link to one is written through", {
  skip_if_not(.Platform$OS.type == "unix", "needs FIFOs and symbolic links")
  dir <- scratch_dir()
  result <- audit_graph(extdata("example.gfa"), example_sources())
  fifo <- file.path(dir, "fifo")
  stopifnot(system2("mkfifo", shQuote(fifo)) == 0)
  file.symlink(file.path(dir, "none.tsv"), file.path(dir, "dangling"))
  file.symlink(fifo, file.path(dir, "to-fifo"))
  # A device node of our own (the null device's numbers), where the system lets us make one.
  device <- file.path(dir, "device")
  has_device <- suppressWarnings(system2("mknod", shQuote(c(device, "c", "1", "3")),
                                         stdout = FALSE, stderr = FALSE)) == 0
  refused <- list(
    list(dir, "it is a folder"),
    list(fifo, "it is not a regular file"),
    list(file.path(dir, "to-fifo"), "it is not a regular file"),
    list(file.path(dir, "dangling"), "symbolic link to a file that does not exist"),
    list(file.path(dir, "none", "out.tsv"), "no such folder"),
    list("", "empty path")
  )
  if (has_device) refused <- c(refused, list(list(device, "it is not a regular file")))
  before <- sort(list.files(dir, all.files = TRUE, no.. = TRUE))
  for (case in refused) {
    expect_error(write_audit(result, case[[1]]), case[[2]], fixed = TRUE, info = case[[1]])
  }
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), before)
  expect_identical(unname(Sys.readlink(file.path(dir, "to-fifo"))), fifo)
  if (has_device) expect_identical(file.info(device)$size, 0)

  target <- file.path(dir, "real.tsv")
  writeLines("old", target)
  link <- file.path(dir, "link.tsv")
  file.symlink(target, link)
  write_audit(result, link)
  expect_identical(unname(Sys.readlink(link)), target)
  expect_identical(read_outcomes_tsv(target), as.data.frame(result))
})

test_that("the TSV keeps its columns whatever the values hold, and reads back", {
  table <- data.frame(identifier = c("plain", "a\tb", "line\nend", "say \"x\"", NA),
                      length = c(1e5, 3e9, 0.5, NA, -2), n = c(1L, NA, 3L, 4L, 5L),
                      flag = c(TRUE, FALSE, NA, TRUE, TRUE), stringsAsFactors = FALSE)
  lines <- loomwiseAudit:::table_tsv(table)
  expect_identical(lines[1], "identifier\tlength\tn\tflag")
  expect_identical(lines[2], "plain\t100000\t1\tTRUE")
  expect_identical(lines[3], "\"a\tb\"\t3000000000\tNA\tFALSE")
  file <- tempfile(fileext = ".tsv")
  on.exit(unlink(file))
  writeLines(lines, file)
  back <- utils::read.delim(file, colClasses = c("character", "numeric", "integer", "logical"))
  expect_identical(back, table)
  expect_identical(loomwiseAudit:::table_tsv(table[0, ]), lines[1])
})

test_that("JSON statistics are an object at every level", {
  basic <- audit_graph(extdata("example.gfa"), example_sources())
  text <- loomwiseAudit:::audit_json(basic)
  expect_match(text, "\"statistics\":{\"global\":null,\"by_source\":null,\"by_record_type\":null}",
               fixed = TRUE)
  expect_null(jsonlite::fromJSON(text)$statistics$global)
})

# A separate R process writes to standard output: a full device, a reader that has gone.
test_that("standard output is written with every write checked", {
  skip_if_not(.Platform$OS.type == "unix", "needs /dev/full and pipes")
  skip_if_not(file.exists("/dev/full"), "no /dev/full")
  dir <- scratch_dir()
  script <- file.path(dir, "write.R")
  writeLines(c(
    "library(loomwiseAudit)",
    sprintf("r <- audit_graph('%s', '%s')", extdata("example.gfa"), extdata("example_B.fa.gz")),
    "target <- if (commandArgs(TRUE)[1] == 'dash') '-' else stdout()",
    "# More than a pipe holds: the reader that went away is met whenever it goes.",
    "r$outcomes <- r$outcomes[rep(seq_len(nrow(r$outcomes)), 200), ]",
    "outcome <- tryCatch({ write_audit(r, target); 'written' },",
    "  loomwise_output_closed = function(e) 'closed', error = function(e) conditionMessage(e))",
    "cat(outcome, '\\n', file = stderr())"), script)
  run <- function(sink, how) {
    err <- file.path(dir, "stderr")
    system2("sh", c("-c", shQuote(paste0('"$0" "$1" "$2" 2>"$3"', sink)), shQuote(rscript()),
                    shQuote(script), how, shQuote(err)))
    readLines(err)
  }
  for (how in c("dash", "connection")) {
    expect_identical(run(" >/dev/full", how),
                     "Cannot write standard output: write: No space left on device. ", info = how)
    expect_identical(run(" | true", how), "closed ", info = how)
    expect_identical(run(" >/dev/null", how), "written ", info = how)
  }
})

test_that("a full file system fails the write, keeps the old file and leaves no other", {
  skip_if_not(.Platform$OS.type == "unix", "needs a mountable tmpfs")
  full <- file.path(scratch_dir(), "full")
  dir.create(full)
  mounted <- suppressWarnings(system2("mount", shQuote(c("-t", "tmpfs", "-o", "size=64k",
                                                         "tmpfs", full)),
                                      stdout = FALSE, stderr = FALSE)) == 0
  skip_if_not(mounted, "cannot mount a tmpfs here (needs root)")
  on.exit(system2("umount", shQuote(full)), add = TRUE)
  result <- audit_graph(extdata("example.gfa"), example_sources())
  # Some 500 kB of outcomes: more than the file system holds.
  result$outcomes <- result$outcomes[rep(seq_len(nrow(result$outcomes)), 400), ]
  target <- file.path(full, "out.tsv")
  writeLines("old", target)
  for (format in c("tsv", "json")) {
    e <- expect_error(write_audit(result, target, format), class = "loomwise_error_output")
    expect_identical(loomwiseAudit:::condition_text(e),
                     sprintf("Cannot write '%s': write: No space left on device.", target),
                     info = format)
    expect_identical(readLines(target), "old")
    expect_identical(list.files(full, all.files = TRUE, no.. = TRUE), "out.tsv")
  }
})

test_that("names that are not UTF-8 are written to JSON as distinct UTF-8 texts of their bytes", {
  dir <- scratch_dir()
  latin <- "chr\xe9"
  lookalike <- "chr<e9>"
  # Written as bytes: the record and path named chr + 0xE9 and the one named "chr<e9>".
  inputs <- write_inputs(dir, character(), list(character()))
  con <- file(inputs$gfa, "wb")
  writeLines(c("S\t1\tACGT", "S\t2\tGGCC", paste0("P\t", latin, "\t1+\t*"),
               paste0("P\t", lookalike, "\t2+\t*"), "P\tpct%E9\t1+\t*"), con, useBytes = TRUE)
  close(con)
  con <- file(inputs$fastas, "wb")
  writeLines(c(paste0(">", latin), "ACGT", paste0(">", lookalike), "GGCC", ">pct%E9", "ACGT"), con,
             useBytes = TRUE)
  close(con)
  result <- audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp)
  expect_identical(result$outcomes$status, rep("IDENTICAL", 3))
  names <- result$outcomes$identifier
  json <- file.path(dir, "out.json")
  write_audit(result, json, "json")
  text <- readLines(json, warn = FALSE, encoding = "bytes")
  expect_true(validUTF8(text))
  expect_true(jsonlite::validate(text))
  back <- jsonlite::fromJSON(json)$outcomes$identifier
  expect_false(anyDuplicated(back) > 0)
  expect_setequal(back, c("chr%E9", "chr<e9>", "pct%25E9"))
  # Decoded, each text gives the name's bytes again; the TSV holds them as they are.
  bytes <- function(x) lapply(x, charToRaw)
  expect_identical(bytes(vapply(back, utils::URLdecode, "", USE.NAMES = FALSE)), bytes(names))
  tsv <- file.path(dir, "out.tsv")
  write_audit(result, tsv)
  expect_identical(bytes(read.delim(tsv, encoding = "bytes")$identifier), bytes(names))

  cases <- list(
    list(latin, "chr%E9"), list(lookalike, lookalike), list("50%", "50%25"),
    list("caf\u00e9", "caf\u00e9"), list("a\xf0\x9f\x98\x80", "a\xf0\x9f\x98\x80"),
    list("\xc3", "%C3"), list("\xc0\xaf", "%C0%AF"), list("\xed\xa0\x80", "%ED%A0%80"),
    list("\xf4\x90\x80\x80", "%F4%90%80%80"), list("\xe9\xc3\xa9", "%E9\xc3\xa9"),
    list(NA_character_, NA_character_))
  for (case in cases) {
    written <- loomwiseAudit:::json_text(case[[1]])
    expect_identical(bytes(written), bytes(case[[2]]), info = case[[2]])
    if (!is.na(written)) expect_identical(bytes(utils::URLdecode(written)), bytes(case[[1]]))
  }
})
