# Many graphs against the same whole-genome assemblies, sequentially and in parallel.

test_that("per-chromosome graphs combine into one answer per identifier", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  src <- fasta_source(inputs$fasta, sample = "HG1", haplotype = 1)
  # The fourth job's files are there, but its sources are nothing audit_graph() takes: the job
  # fails when it runs.
  file.copy(inputs$gfa[1], file.path(dir, "other.gfa"))
  jobs <- data.frame(gfa = c(inputs$gfa, file.path(dir, "other.gfa")))
  jobs$sources <- c(rep(list(src), 3), list(42))
  run <- function() audit_graphs(jobs, statistics = "comprehensive", temp_dir = dir)
  sequential <- run()
  expect_s3_class(sequential, "loomwise_audits")
  j <- sequential$jobs
  expect_named(j, c("graph", "state", "identical", "divergent", "missing_path",
                    "missing_source", "not_in_graph", "diagnostics", "seconds", "error"))
  expect_identical(j$state, c("completed", "completed", "completed", "failed"))
  expect_identical(j$identical, c(1, 1, 1, NA))
  expect_identical(j$divergent, c(0, 0, 1, NA))
  # Each job answers for what its graph embeds: the other contigs are no failure of its own.
  expect_identical(j$missing_path, c(0, 0, 0, NA))
  expect_identical(j$not_in_graph, c(3, 3, 2, NA))
  expect_identical(lapply(sequential$results[1:3], function(r) r$not_in_graph$identifier),
                   list(paste0("HG1#1#", c("chr2", "chr3", "chrUn")),
                        paste0("HG1#1#", c("chr1", "chr3", "chrUn")),
                        paste0("HG1#1#", c("chr1", "chrUn"))))
  expect_match(j$error[4], "`sources` must be made with fasta_source()", fixed = TRUE)
  expect_true(all(is.na(j$error[1:3])))
  # chrUn is in no completed graph, but the failed job's graph might have embedded it.
  expect_identical(sequential$combined, data.frame(
    identifier = c("HG1#1#chr1", "HG1#1#chr2", "HG1#1#chr2", "HG1#1#chr3", "HG1#1#chrUn"),
    status = c("IDENTICAL", "IDENTICAL", "IDENTICAL", "DIVERGENT", "UNKNOWN"),
    graph = c(inputs$gfa[1], inputs$gfa[2], inputs$gfa[3], inputs$gfa[3], NA)))
  expect_identical(nrow(sequential$outcomes), 1L + 1L + 2L)
  expect_identical(names(sequential$outcomes)[1:2], c("graph", "identifier"))
  expect_identical(as.data.frame(sequential), sequential$outcomes)
  printed <- capture.output(print(sequential))
  expect_match(printed[1], "4 graphs, 3 completed, 0 invalid, 1 failed")
  expect_match(printed[2], paste("4 identifiers in 5 rows (one per graph that embeds them):",
                                  "3 identical, 1 divergent, 0 missing path,",
                                  "0 missing source, 1 unknown"), fixed = TRUE)
  # The failing identifiers are named, then the divergent ones with their first difference.
  expect_identical(printed[3], "  unknown: HG1#1#chrUn")
  expect_match(printed[5], "chr23.gfa: HG1#1#chr3 [W]: base at source position 10", fixed = TRUE)
  expect_true(any(grepl("other.gfa  failed", printed, fixed = TRUE)))
  expect_true(any(grepl("1 identical, 0 divergent, 0 missing source, 3 not in this graph",
                        printed, fixed = TRUE)))
  expect_output(print(summary(sequential)), "chr23.gfa")

  # Background R sessions give the same answer.
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  parallel <- run()
  expect_identical(parallel$combined, sequential$combined)
  expect_identical(parallel$outcomes, sequential$outcomes)
  expect_identical(parallel$jobs[names(j) != "seconds"], j[names(j) != "seconds"])
  expect_setequal(list.files(dir), c("genome.fa", "chr1.gfa", "chr2.gfa", "chr23.gfa", "other.gfa"))
})

test_that("jobs from sample sheets, written out and run from the command line", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  writeLines(c("path\tsample\thaplotype", "genome.fa\tHG1\t1"), file.path(dir, "sheet.tsv"))
  writeLines(c("prefix", "HG1#1#"), file.path(dir, "bad_sheet.tsv"))
  jobs <- data.frame(gfa = inputs$gfa, sheet = file.path(dir, "sheet.tsv"))
  audits <- audit_graphs(jobs, temp_dir = dir)
  expect_identical(audits$jobs$state, rep("completed", 3))
  expect_identical(audits$combined$status[audits$combined$identifier == "HG1#1#chrUn"],
                   "MISSING_PATH")
  write_audit(audits, file.path(dir, "all.tsv"))
  expect_identical(read.delim(file.path(dir, "all.tsv"), na.strings = "NA"), audits$combined)
  write_audit(audits, file.path(dir, "per_graph.tsv"), table = "outcomes")
  expect_identical(read.delim(file.path(dir, "per_graph.tsv"))$graph, audits$outcomes$graph)
  expect_silent(plot(audits))
  write_audit(audits, file.path(dir, "all.json"), "json")
  back <- jsonlite::fromJSON(file.path(dir, "all.json"))
  expect_identical(back$combined$status, audits$combined$status)
  expect_identical(back$jobs$state, audits$jobs$state)
  expect_error(audit_graphs(data.frame(gfa = "a.gfa")), "either a `sources` list column")

  # The command line: relative paths in the job table, the worst job decides the status.
  exe <- cli_exe()
  env <- cli_env()
  table <- file.path(dir, "jobs.tsv")
  status_of <- function(rows) {
    writeLines(c("gfa\tsheet", rows), table)
    system2(rscript(), shQuote(c(exe, "--jobs", table, "--temp-dir", dir, "--quiet")), env = env,
            stdout = FALSE, stderr = FALSE)
  }
  writeLines(c(">chr1", substr(readLines(inputs$fasta)[2], 1, 120)), file.path(dir, "chr1.fa"))
  writeLines(c("path\tsample\thaplotype", "chr1.fa\tHG1\t1"), file.path(dir, "chr1.tsv"))
  writeLines(c("S\t1\tACGU", "P\tx\t1+\t*"), file.path(dir, "invalid.gfa"))
  expect_identical(status_of("chr1.gfa\tchr1.tsv"), 0L)
  expect_identical(status_of(c("chr1.gfa\tsheet.tsv", "chr23.gfa\tsheet.tsv")), 1L)
  expect_identical(status_of(c("chr1.gfa\tsheet.tsv", "invalid.gfa\tsheet.tsv")), 2L)
  expect_identical(status_of(c("chr1.gfa\tsheet.tsv", "chr2.gfa\tbad_sheet.tsv")), 3L)
  expect_identical(status_of(c("invalid.gfa\tsheet.tsv", "chr2.gfa\tnone.tsv")), 3L)
})

test_that("the arguments for every job are checked before any job starts", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  jobs <- data.frame(gfa = inputs$gfa, sheet = file.path(dir, "none.tsv"))
  # Each job would fail on its missing sheet: an error here comes before any job ran.
  size <- "must be bytes below 2^64, or a number with a K, M, G or T suffix such as \"8G\""
  cases <- list(
    list(list(thread = 2), "unknown argument of audit_graphs(): `thread`"),
    list(list(threads = 2, progress = TRUE), "unknown argument of audit_graphs(): `progress`"),
    list(list(2), "the arguments of audit_graphs() after `jobs` must be named"),
    list(list(threads = 1, threads = 2), "was given `threads` twice"),
    list(list(statistics = "full"), "`statistics` must be \"basic\" or \"comprehensive\""),
    list(list(threads = 0), "`threads` must be a finite number of at least 1"),
    list(list(threads = 1.5), "`threads` must be a whole number"),
    list(list(memory_bytes = "1 GB"), paste("`memory_bytes`", size, "(got \"1 GB\")")),
    list(list(memory_bytes = "1e30"), paste("`memory_bytes`", size)),
    list(list(memory_bytes = 2^64), paste("`memory_bytes`", size)),
    list(list(alignment_max_cells = -1), "`alignment_max_cells` must be a finite number"),
    list(list(temp_dir = NA_character_), "`temp_dir` must be a single non-NA string"),
    list(list(path_subranges = "yes"), "`path_subranges` must be TRUE or FALSE"),
    list(list(scope = "sources"), "`scope` of audit_graphs() is always \"graph\""),
    list(list(scope = c("sources", "graph")), "`scope` of audit_graphs() is always \"graph\"")
  )
  for (case in cases) {
    expect_error(do.call(audit_graphs, c(list(jobs), case[[1]])), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
  }
  # The scope every job runs under may be named; the missing sheet is found next, before any job.
  expect_error(audit_graphs(jobs[1, ], scope = "graph"), "none.tsv", fixed = TRUE,
               class = "loomwise_error_input")
  # A temp_dir is where the job runs: it is not looked for here, and its job fails.
  writeLines(c("path\tsample\thaplotype", "genome.fa\tHG1\t1"), file.path(dir, "sheet.tsv"))
  jobs$sheet <- file.path(dir, "sheet.tsv")
  audits <- audit_graphs(jobs[1, ], temp_dir = file.path(dir, "elsewhere"), threads = 2)
  expect_identical(audits$jobs$state, "failed")
  expect_match(audits$jobs$error, "elsewhere", fixed = TRUE)
})

test_that("every job's graph, sheet and FASTA files are checked before any job runs", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  at <- function(...) file.path(dir, ...)
  writeLines(c("path\tsample\thaplotype", "genome.fa\tHG1\t1"), at("sheet.tsv"))
  writeLines(c("path\tsample\thaplotype", "genome.fa\tHG1\t1", "genome_typo.fa\tHG2\t1"),
             at("misnamed.tsv"))
  writeLines(c("prefix", "HG1#1#"), at("no_path.tsv"))
  # Each row a job and the problems it must be listed with (none for a good row).
  cases <- list(
    list(inputs$gfa[1], "sheet.tsv", character()),
    list(at("absent.gfa"), "sheet.tsv", "job 2: GFA file not found: "),
    list(dir, "sheet.tsv", "job 3: GFA path is a folder, not a file: "),
    list(inputs$gfa[2], "none.tsv", "job 4: Sample sheet file not found: "),
    # A sheet's problem is said once, with the rows of all the jobs that use it.
    list(inputs$gfa[3], "misnamed.tsv",
         "jobs 5 and 7: .*misnamed.tsv'?, row 2: FASTA file not found: .*genome_typo.fa"),
    list(at("gone.gfa"), "no_path.tsv",
         c("job 6: GFA file not found: ", "job 6: .*no_path.tsv'? has no `?path`? column")),
    list(inputs$gfa[1], "misnamed.tsv", character()))
  jobs <- data.frame(gfa = vapply(cases, `[[`, "", 1L), sheet = at(vapply(cases, `[[`, "", 2L)))
  wanted <- unlist(lapply(cases, `[[`, 3L))
  # Under any plan, the check comes before any job.
  plans <- list(function() future::plan(future::sequential),
                function() future::plan(future::multisession, workers = 2))
  for (set_plan in plans) {
    oplan <- set_plan()
    e <- expect_error(audit_graphs(jobs), class = "loomwise_error_input")
    future::plan(oplan)
    lines <- cli::ansi_strip(strsplit(gsub("\n  ", " ", conditionMessage(e)), "\n")[[1]])
    expect_match(lines[1], "6 problems with the jobs' files; no job was run:", fixed = TRUE)
    expect_length(lines, 1L + length(wanted))
    for (k in seq_along(wanted)) expect_match(lines[k + 1L], wanted[k])
  }
  # The sources of a `sources` column: paths, sources and tables.
  jobs <- data.frame(gfa = inputs$gfa[1:3])
  jobs$sources <- list(at("absent.fa"), fasta_source(inputs$fasta),
                       data.frame(path = c(inputs$fasta, at("none.fa"))))
  e <- expect_error(audit_graphs(jobs), class = "loomwise_error_input")
  expect_match(conditionMessage(e), "2 problems")
  expect_match(conditionMessage(e), "job 1: FASTA file not found: .*absent.fa")
  expect_match(conditionMessage(e), "job 3: .*row 2: FASTA file not found: .*none.fa")
})

test_that("a job given twice counts its identifiers once, and no jobs is an error", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  jobs <- data.frame(gfa = inputs$gfa[c(1, 1)])
  jobs$sources <- rep(list(fasta_source(inputs$fasta, sample = "HG1", haplotype = 1)), 2)
  twice <- audit_graphs(jobs, temp_dir = dir)
  once <- audit_graphs(jobs[1, ], temp_dir = dir)
  expect_identical(twice$combined, once$combined)
  expect_identical(capture.output(print(twice))[2], capture.output(print(once))[2])
  expect_error(audit_graphs(jobs[0, ]), "`jobs` has no rows: there is no graph to audit.")
})

# A worker that dies under a job (here killed while its audit waits on a named pipe as its graph)
# fails that job alone; the other jobs run once each, and the caller's plan is left as it was,
# with workers that run futures again.
test_that("a worker that dies under a job fails that job only and keeps the caller's plan", {
  skip_if_not(.Platform$OS.type == "unix", "needs named pipes and signals")
  skip_if(Sys.which("mkfifo") == "" || Sys.which("lsof") == "", "needs mkfifo and lsof")
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  fifo <- file.path(dir, "pipe.gfa")
  expect_identical(system2("mkfifo", shQuote(fifo)), 0L)
  jobs <- data.frame(gfa = c(inputs$gfa[1], fifo, inputs$gfa[2:3]))
  jobs$sources <- rep(list(fasta_source(inputs$fasta, sample = "HG1", haplotype = 1)), 4)
  # Kills whichever process opens the pipe, then ends; gives up after a minute.
  system(paste("sh -c 'for i in $(seq 1200); do p=$(lsof -t \"$0\" 2>/dev/null);",
               "if [ -n \"$p\" ]; then kill -9 $p; exit; fi; sleep 0.05; done'",
               shQuote(fifo), ">/dev/null 2>&1 &"))
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  before <- future::plan("list")
  audits <- audit_graphs(jobs, temp_dir = dir)
  expect_identical(audits$jobs$state, c("completed", "failed", "completed", "completed"))
  expect_match(audits$jobs$error[2], "pipe.gfa", fixed = TRUE)
  expect_identical(audits$jobs$identical, c(1, NA, 1, 1))
  expect_identical(audits$jobs$divergent, c(0, NA, 0, 1))
  expect_identical(future::plan("list"), before)
  expect_identical(future::value(future::future(Sys.getpid())) != Sys.getpid(), TRUE)
})

test_that("graphs are named by their files, or by as many folders as tell them apart", {
  labels <- loomwiseAudit:::graph_labels
  expect_identical(labels(c("/d/chr1.gfa", "/d/chr2.gfa")), c("chr1.gfa", "chr2.gfa"))
  expect_identical(labels(c("/d/chr1/graph.gfa", "/d/chr2/graph.gfa", "/e/x.gfa")),
                   c("chr1/graph.gfa", "chr2/graph.gfa", "e/x.gfa"))
  expect_identical(labels(c("/a/v1/graph.gfa", "/b/v1/graph.gfa")),
                   c("a/v1/graph.gfa", "b/v1/graph.gfa"))
})

test_that("summary() of many graphs adds sizes and times, and progress follows graph sizes", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  jobs <- data.frame(gfa = inputs$gfa)
  jobs$sources <- rep(list(fasta_source(inputs$fasta, sample = "HG1", haplotype = 1)), 3)
  withr::local_options(progressr.enable = TRUE)
  steps <- list()
  audits <- withCallingHandlers(audit_graphs(jobs), progression = function(p) {
    steps[[length(steps) + 1L]] <<- p
  })
  types <- vapply(steps, `[[`, "", "type")
  expect_identical(steps[[1]]$steps, sum(file.size(inputs$gfa)))
  expect_identical(vapply(steps[types == "update"], `[[`, 0, "amount"), file.size(inputs$gfa))
  printed <- capture.output(print(audits))
  summarised <- capture.output(summary(audits))
  expect_identical(summarised[seq_along(printed)], printed)
  at <- match("Sizes and times (longest first):", summarised)
  expect_false(is.na(at))
  expect_match(summarised[at + 1L], "^  graph +identifiers +source bases +graph bases +seconds$")
  chr23 <- grep("^  chr23.gfa ", summarised[-seq_len(at)], value = TRUE)
  expect_match(chr23, "^  chr23.gfa +2 +150 +150 +[0-9.]+$")
  expect_match(summarised[length(summarised)], "^  total: 360 source bases, 360 graph bases in")
  expect_true(any(grepl("missing path: HG1#1#chrUn", printed, fixed = TRUE)))
  # The command line's --progress with --jobs: a bar on standard error, whatever the terminal.
  writeLines(c("path\tsample\thaplotype", "genome.fa\tHG1\t1"), file.path(dir, "sheet.tsv"))
  table <- file.path(dir, "jobs.tsv")
  writeLines(c("gfa\tsheet", paste0(basename(inputs$gfa), "\tsheet.tsv")), table)
  run <- run_exe(c("--jobs", table, "--progress", "--quiet"))
  expect_identical(run$status, 1L)
  shown <- regmatches(paste(run$stderr, collapse = "\r"),
                      gregexpr("[0-9]+%", paste(run$stderr, collapse = "\r")))[[1]]
  expect_identical(unique(shown)[c(1, length(unique(shown)))], c("0%", "100%"))
})
