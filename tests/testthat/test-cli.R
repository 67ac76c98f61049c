# The installed command-line executable (cli_exe(), run_exe() in helper-executable.R), run as a
# pipeline would run it.

test_that("each outcome of an audit has its exit status", {
  dir <- scratch_dir()
  same <- fixture_inputs(dir, "identical_path")
  a <- extdata("example_A.fa")
  b <- extdata("example_B.fa.gz")
  sheet <- file.path(dir, "sheet.tsv")
  writeLines(c("path\tsample\thaplotype", paste0(a, "\tA\t1")), sheet)
  fragment <- write_inputs(scratch_dir(), c("S\t1\tAC", "P\tx[0-2]\t1+\t*"),
                           list(c(">x", "ACGT")))
  cases <- list(
    list("path subranges", c("--gfa", fragment$gfa, fragment$fastas, "--path-subranges"), 0L,
         "1 identical (1 only partly embedded)"),
    list("all identical", c("--gfa", same$gfa, same$fastas), 0L, "1 identical, 0 divergent"),
    list("differences", c("--gfa", extdata("example.gfa"), b, "--sheet", sheet), 1L,
         "3 identical, 1 divergent, 1 missing path, 1 missing source"),
    list("a sheet alone", c("--gfa", extdata("example.gfa"), "--sheet", sheet, "--progress"), 1L,
         "2 identical, 0 divergent, 1 missing path, 3 missing source"),
    list("invalid input", c("--gfa", extdata("example_invalid.gfa"), b, "--sheet", sheet), 2L,
         "example_invalid.gfa:5\tINVALID_NUCLEOTIDE\tinvalid segment nucleotide"),
    list("no GFA", c(a), 3L, "--gfa FILE is required"),
    list("no sources", c("--gfa", same$gfa), 3L, "give FASTA files, --sheet FILE, or both"),
    list("unknown option", c("--gfa", same$gfa, a, "--fast"), 3L, "no such option: --fast"),
    list("missing value", c(a, "--gfa"), 3L, "flag \"gfa\" requires an argument"),
    list("absent GFA", c("--gfa", file.path(dir, "absent.gfa"), a), 3L, "GFA file not found"),
    list("absent FASTA", c("--gfa", same$gfa, file.path(dir, "absent.fa")), 3L,
         "FASTA file not found"),
    list("threads", c("--gfa", same$gfa, a, "--threads", "0"), 3L,
         "--threads must be a finite number of at least 1 (got 0)."),
    list("-t is --threads", c("--gfa", same$gfa, a, "-t", "1.5"), 3L,
         "--threads must be a whole number (got 1.5)."),
    list("threads a word", c("--gfa", same$gfa, a, "--threads", "four"), 3L,
         "--threads must be a single number (got \"four\")."),
    list("too many threads", c("--gfa", same$gfa, a, "--threads", "5000"), 3L,
         "--threads must be at most 1024 (got 5000)."),
    list("misspelt option", c("--gfa", same$gfa, a, "--thread", "2"), 3L,
         "no such option: --thread; did you mean --threads?"),
    list("misspelt flag", c("--gfa", same$gfa, a, "--quite"), 3L,
         "no such option: --quite; did you mean --quiet?"),
    list("max cells", c("--gfa", same$gfa, a, "--max-cells", "-5"), 3L,
         "--max-cells must be a finite number of at least 0 (got -5)."),
    list("scope", c("--gfa", same$gfa, a, "--scope", "all"), 3L,
         "--scope must be \"sources\" or \"graph\" (got \"all\")."),
    # Refused in audit_graph()'s words, named as the option.
    list("memory", c("--gfa", same$gfa, a, "--memory", "2X"), 3L,
         "--memory must be bytes below 2^64, or a number with a K, M, G or T suffix such as"),
    list("memory too large", c("--gfa", same$gfa, a, "--memory", "99999999999G"), 3L,
         "suffix such as \"8G\" (got \"99999999999G\")."),
    list("statistics", c("--gfa", same$gfa, a, "--statistics", "full"), 3L,
         "--statistics must be \"basic\" or \"comprehensive\" (got \"full\")."),
    list("temp dir", c("--gfa", same$gfa, a, "--temp-dir", file.path(dir, "none")), 3L,
         "--temp-dir is not an existing folder"),
    list("both to stdout", c("--gfa", same$gfa, a, "--tsv", "-", "--json", "-"), 3L,
         "cannot both write to standard output")
  )
  for (case in cases) {
    run <- run_exe(case[[2]], dir)
    expect_identical(run$status, case[[3]], info = case[[1]])
    expect_true(any(grepl(case[[4]], run$stderr, fixed = TRUE)), info = case[[1]])
    expect_identical(run$stdout, character(), info = case[[1]])
    if (case[[3]] == 3L) {
      expect_length(run$stderr, 1)
      expect_match(run$stderr, "^loomwise-audit: ", info = case[[1]])
    }
  }
  quiet <- run_exe(c("--gfa", same$gfa, same$fastas, "--quiet"), dir)
  expect_identical(c(quiet$status, length(quiet$stderr)), c(0L, 0L))
  version <- run_exe("--version", dir)
  expect_identical(version$stdout, paste("loomwise-audit",
                                         as.character(packageVersion("loomwiseAudit"))))
  help <- run_exe("--help", dir)
  expect_identical(help$status, 0L)
  expect_true(any(grepl("--max-cells=N", help$stdout, fixed = TRUE)))
  expect_setequal(list.files(same$tmp), character())
})

test_that("a run that fails exits with 3 and tells its diagnostic once", {
  skip_if_not(file.exists("/proc/self/status"), "no procfs")
  dir <- scratch_dir()
  same <- fixture_inputs(dir, "identical_path")
  # procfs is a folder that takes no new files: the temporary store fails at its first file.
  run <- run_exe(c("--gfa", same$gfa, same$fastas, "--temp-dir", "/proc"), dir)
  expect_identical(run$status, 3L)
  expect_identical(run$stderr[1], "loomwise-audit: the run failed, 1 diagnostic")
  expect_match(run$stderr[2], paste0("^/proc/loomwiseAudit-[0-9a-f]{32}\\.tmp\tTEMP_STORE\t",
                                     "the temporary store failed \\(reason=the file system of ",
                                     "this directory does not take new files\\)$"))
  expect_length(grep("TEMP_STORE", run$stderr), 1L)
})

test_that("the command line writes TSV and JSON, to files or standard output", {
  dir <- scratch_dir()
  tsv <- file.path(dir, "out.tsv")
  json <- file.path(dir, "out.json")
  args <- c("--gfa", extdata("example.gfa"), extdata("example_B.fa.gz"), "--statistics",
            "comprehensive", "--threads", "2", "--memory", "64M", "--max-cells", "1e6")
  # The same size parser reads --memory and memory_bytes.
  reference <- audit_graph(extdata("example.gfa"), extdata("example_B.fa.gz"),
                           statistics = "comprehensive", memory_bytes = "64M")
  expect_equal(reference$telemetry$limit_bytes, 64 * 2^20)
  run <- run_exe(c(args, "--tsv", tsv, "--json", json, "--quiet"), dir)
  expect_identical(run$status, 1L)
  expect_identical(read_outcomes_tsv(tsv), as.data.frame(reference))
  back <- jsonlite::fromJSON(json)
  expect_equal(back$summary, reference$summary)
  expect_equal(back$telemetry$limit_bytes, 64 * 2^20)
  expect_identical(back$run$gfa, normalizePath(extdata("example.gfa")))
  expect_equal(back$statistics$global$edit_distance, reference$statistics$global$edit_distance)

  piped <- run_exe(c(args, "--tsv", "-"), dir)
  expect_identical(piped$stdout, readLines(tsv))
  expect_match(piped$stderr[1], "loomwiseAudit result: completed")
  piped <- run_exe(c(args, "--json", "-", "--quiet"), dir)
  expect_equal(jsonlite::fromJSON(paste(piped$stdout, collapse = "\n"))$outcomes,
               back$outcomes)
  expect_setequal(list.files(dir), c("out.tsv", "out.json"))
})

test_that("an interrupted command exits with 130 and leaves no temporary file", {
  skip_if_not(.Platform$OS.type == "unix", "needs POSIX signals")
  dir <- scratch_dir()
  temp <- file.path(dir, "spool")
  dir.create(temp)
  # Two unrelated 300 kb sequences under a huge cell limit: the alignment runs for minutes.
  set.seed(2)
  bases <- function(n) paste(sample(c("A", "C", "G", "T"), n, replace = TRUE), collapse = "")
  segments <- vapply(seq_len(30), function(i) bases(10000), "")
  writeLines(c(sprintf("S\t%d\t%s", seq_along(segments), segments),
               paste0("P\tlong\t", paste0(seq_along(segments), "+", collapse = ","), "\t*")),
             file.path(dir, "graph.gfa"))
  writeLines(c(">long", bases(300000)), file.path(dir, "source.fa"))
  writeLines(c("path", "source.fa"), file.path(dir, "sheet.tsv"))
  writeLines(c("gfa\tsheet", "graph.gfa\tsheet.tsv", "graph.gfa\tsheet.tsv"),
             file.path(dir, "jobs.tsv"))
  # The shell reports the executable's pid and, once it ends, its exit status.
  script <- paste('"$@" 2>"$STDERR_FILE" & echo $! > "$PID_FILE.tmp";',
                  'mv "$PID_FILE.tmp" "$PID_FILE"; wait $!; echo $? > "$STATUS_FILE"')
  files <- file.path(dir, c("pid", "status", "stderr"))
  env <- c(cli_env(), paste0(c("PID_FILE=", "STATUS_FILE=", "STDERR_FILE="), shQuote(files)))
  inputs <- list(one = c("--gfa", file.path(dir, "graph.gfa"), file.path(dir, "source.fa")),
                 jobs = c("--jobs", file.path(dir, "jobs.tsv")))
  for (case in names(inputs)) {
    unlink(files)
    system2("sh", c("-c", shQuote(script), "sh", shQuote(rscript()), shQuote(cli_exe()),
                    shQuote(c(inputs[[case]], "--statistics", "comprehensive", "--max-cells",
                              "1e15", "--temp-dir", temp, "--json", file.path(dir, "out.json")))),
            wait = FALSE, env = env, stdout = FALSE, stderr = FALSE)
    expect_true(wait_for(function() file.exists(files[1]), 60), info = case)
    pid <- as.integer(readLines(files[1]))
    expect_true(wait_for(function() in_alignment(pid, temp), 60), info = case)
    tools::pskill(pid, tools::SIGINT)
    if (!wait_for(function() file.exists(files[2]), 60)) tools::pskill(pid, tools::SIGKILL)
    expect_identical(readLines(files[2]), "130", info = case)
    # 130 is also what a shell reports for a process killed by SIGINT; the message shows that
    # the executable handled it. (R itself first ends the interrupted line.)
    err <- readLines(files[3])
    expect_identical(err[nzchar(err)], "loomwise-audit: interrupted", info = case)
    expect_length(list.files(temp), 0)
    expect_false(file.exists(file.path(dir, "out.json")))
  }
})

test_that("bad paths, repeated flags and odd values are refused in the user's terms", {
  dir <- scratch_dir()
  same <- fixture_inputs(dir, "identical_path")
  a <- same$fastas
  fifo <- file.path(dir, "fifo")
  stopifnot(system2("mkfifo", shQuote(fifo)) == 0)
  sheet <- file.path(dir, "sheet.tsv")
  writeLines(c("path\tmode\tsample\thaplotype", paste0(a, "\tPANSN\tA\t1")), sheet)
  empty_jobs <- file.path(dir, "empty.tsv")
  writeLines("gfa\tsheet", empty_jobs)
  hap_sheet <- file.path(dir, "hap.tsv")
  writeLines(c("path\tsample\thap", paste0(a, "\tA\t1")), hap_sheet)
  bad_jobs <- file.path(dir, "jobs.tsv")
  writeLines(c("gfa\tsheets", "g.gfa\ts.tsv"), bad_jobs)
  cases <- list(
    list("--tsv a folder", c("--gfa", same$gfa, a, "--tsv", dir), "it is a folder"),
    list("--json a FIFO", c("--gfa", same$gfa, a, "--json", fifo), "it is not a regular file"),
    # The output is checked first: the absent graph is not even looked at.
    list("--tsv unwritable", c("--gfa", file.path(dir, "absent.gfa"), a, "--tsv",
                               file.path(dir, "none", "out.tsv")), "no such folder"),
    list("--tsv and --json one file", c("--gfa", same$gfa, a, "--tsv", file.path(dir, "o"),
                                        "--json", file.path(dir, "o")), "name the same file"),
    list("GFA a folder", c("--gfa", dir, a), "The GFA path is a folder, not a file"),
    list("FASTA a folder", c("--gfa", same$gfa, dir), "FASTA path is a folder, not a file"),
    list("--gfa twice", c("--gfa", same$gfa, "--gfa", same$gfa, a),
         "--gfa is given more than once"),
    list("--gfa= twice", c("--gfa", same$gfa, paste0("--gfa=", same$gfa), a),
         "--gfa is given more than once"),
    list("negative threads", c("--gfa", same$gfa, a, "--threads", "-1"),
         "--threads must be a finite number of at least 1 (got -1)"),
    list("mode in capitals", c("--gfa", same$gfa, "--sheet", sheet),
         "row 1: `mode` must be \"none\", \"pansn\", or \"prefix\" (got \"PANSN\")"),
    list("sheet column", c("--gfa", same$gfa, "--sheet", hap_sheet),
         "has the unknown column \"hap\". Its columns can be"),
    list("job table column", c("--jobs", bad_jobs),
         "has no sheet column. Its columns are \"gfa\" and \"sheets\"."),
    list("empty job table", c("--jobs", empty_jobs), "lists no graphs: nothing to audit")
  )
  for (case in cases) {
    run <- run_exe(case[[2]], dir)
    expect_identical(run$status, 3L, info = case[[1]])
    expect_length(run$stderr, 1)
    expect_true(grepl(case[[3]], run$stderr, fixed = TRUE), info = case[[1]])
  }
  expect_identical(system2("test", c("-p", shQuote(fifo))), 0L)
  expect_error(audit_graphs(data.frame(gfa = character(), sheet = character())),
               "`jobs` has no rows")
})

test_that("the hints of the command line name its flags and sheet rows", {
  dir <- scratch_dir()
  fragment <- write_inputs(dir, c("S\t1\tAC", "P\tx[0-2]\t1+\t*"), list(c(">x", "ACGT")))
  run <- run_exe(c("--gfa", fragment$gfa, fragment$fastas), dir)
  expect_true(any(grepl("--path-subranges compares them with name", run$stderr, fixed = TRUE)))
  expect_false(any(grepl("audit_graph(", run$stderr, fixed = TRUE)))

  renamed <- write_inputs(scratch_dir(), c("S\t1\tACGTACGT", "S\t2\tTTTTGGGG",
                                           "W\tHG002\t1\tchr1\t*\t*\t>1", "W\tHG002\t1\tchr2\t*\t*\t>2"),
                          list(c(">chr1", "ACGTACGT", ">chr2", "TTTTGGGA")))
  run <- run_exe(c("--gfa", renamed$gfa, renamed$fastas), dir)
  expect_identical(run$status, 1L)
  row <- paste(normalizePath(renamed$fastas), "pansn", "HG002", "1", "", sep = "\t")
  expect_true(any(grepl("sample sheet rows", run$stderr, fixed = TRUE)))
  expect_identical(sum(trimws(run$stderr) == trimws(row)), 1L)
  expect_false(any(grepl("naming_hints()|summary()|fasta_source\\(", run$stderr)))
  # chr2 differs by a base, so only its name and length pair it.
  hints <- naming_hints(audit_graph(renamed$gfa, renamed$fastas, temp_dir = renamed$tmp))
  expect_identical(hints$paired_by, c("sequence", "name and length"))
  expect_identical(hints$source_identifier, c("chr1", "chr2"))
})

test_that("files whose records share names get a hint to name them apart", {
  dir <- scratch_dir()
  fastas <- lapply(1:4, function(i) c(">chr1", "ACGT", ">chrM", "GG"))
  inputs <- write_inputs(dir, c("S\t1\tACGT", "W\tHG1\t1\tchr1\t*\t*\t>1"), fastas)
  run <- run_exe(c("--gfa", inputs$gfa, inputs$fastas), dir)
  expect_identical(run$status, 2L)
  expect_true(any(grepl(paste("4 files all contain chr1 (and 1 more shared name): give each",
                              "file its sample and haplotype (mode pansn), e.g. a sheet (--sheet):"),
                        run$stderr, fixed = TRUE)))
  expect_true(any(trimws(run$stderr) == "path\tmode\tsample\thaplotype"))
  expect_true(any(trimws(run$stderr) == paste(normalizePath(inputs$fastas[1]), "pansn",
                                              "source1", "1", sep = "\t")))
  expect_true(any(grepl("... (4 files in all)", run$stderr, fixed = TRUE)))
  printed <- capture.output(print(audit_graph(inputs$gfa, inputs$fastas, temp_dir = inputs$tmp)))
  expect_true(any(grepl("4 files all contain chr1", printed, fixed = TRUE)))
  expect_true(any(grepl("fasta_source(c(", printed, fixed = TRUE)))
  expect_identical(loomwiseAudit:::guess_pansn(c("HG002.hap2.fa.gz", "x/NA1_1.fasta", "ref.fa")),
                   list(sample = c("HG002", "NA1", "ref"), haplotype = c("2", "1", "1")))
})

test_that("output faults end the command line with 3 and one line, and leave no file", {
  skip_if_not(.Platform$OS.type == "unix", "needs a POSIX shell")
  dir <- scratch_dir()
  # Some 2,000 rows: more than a pipe holds, so a reader that goes away is always met.
  n <- 2000
  inputs <- write_inputs(dir, c("S\t1\tACGT", sprintf("P\tp%d\t1+\t*", seq_len(n))),
                         list(as.vector(rbind(sprintf(">p%d", seq_len(n)), "ACGT"))))
  args <- c("--gfa", inputs$gfa, inputs$fastas, "--quiet")
  out <- file.path(dir, "out")
  dir.create(out)
  cases <- list(
    list("full device", "", c("--tsv", "-"), ">/dev/full", 3L,
         "Cannot write standard output: write: No space left on device."),
    list("file-size limit", "ulimit -f 8;", c("--tsv", file.path(out, "out.tsv")), "", 3L,
         "write: File too large."),
    list("closed reader", "", c("--tsv", "-"), "| true", 0L, NA),
    list("closed reader, JSON", "", c("--json", "-"), "| head -c 10 >/dev/null", 0L, NA)
  )
  if (!file.exists("/dev/full")) cases <- cases[-1]
  for (case in cases) {
    script_prefix <- case[[2]]
    err <- file.path(dir, "stderr")
    status_file <- file.path(dir, "status")
    script <- paste0('{ ', script_prefix, ' "$@" 2>"$ERR"; echo $? >"$STATUS"; } ', case[[4]])
    system2("sh", c("-c", shQuote(script), "sh", shQuote(c(cli_exe(), args, case[[3]]))),
            env = c(cli_env(), paste0("ERR=", shQuote(err)),
                    paste0("STATUS=", shQuote(status_file))), stdout = FALSE)
    expect_identical(as.integer(readLines(status_file)), case[[5]], info = case[[1]])
    stderr <- readLines(err)
    if (is.na(case[[6]])) {
      expect_identical(stderr, character(), info = case[[1]])
    } else {
      expect_identical(stderr, paste("loomwise-audit: Cannot write",
                                     if (case[[3]][2] == "-") "standard output:" else
                                       paste0("'", case[[3]][2], "':"),
                                     sub("^.*: (write:)", "\\1", case[[6]])), info = case[[1]])
    }
    expect_identical(list.files(out, all.files = TRUE, no.. = TRUE), character(), info = case[[1]])
  }
})

test_that("a pipe serves as the graph", {
  skip_if_not(.Platform$OS.type == "unix", "needs a POSIX shell")
  dir <- scratch_dir()
  inputs <- fixture_inputs(dir, "identical_path")
  # A dash is standard input, as for --tsv -.
  for (gfa in c("/dev/stdin", "-")) {
    status <- system2("sh", c("-c", shQuote('"$@" <"$GFA"'), "sh",
                              shQuote(c(cli_exe(), "--gfa", gfa, inputs$fastas, "--quiet"))),
                      env = c(cli_env(), paste0("GFA=", shQuote(inputs$gfa))))
    expect_identical(status, 0L, info = gfa)
  }
  skip_if(Sys.which("bash") == "", "no bash for process substitution")
  status <- system2("bash", c("-c", shQuote('"$1" --gfa <(cat "$2") "$3" --quiet'), "bash",
                              shQuote(c(cli_exe(), inputs$gfa, inputs$fastas))), env = cli_env())
  expect_identical(status, 0L)
})

test_that("an interrupt while R starts gives 130", {
  skip_if_not(.Platform$OS.type == "unix", "needs POSIX signals")
  skip_if(Sys.which("bash") == "", "needs bash for job control")
  dir <- scratch_dir()
  # Two unrelated 300 kb sequences under a huge cell limit: the audit never ends by itself.
  set.seed(3)
  bases <- function(n) paste(sample(c("A", "C", "G", "T"), n, replace = TRUE), collapse = "")
  segments <- vapply(seq_len(30), function(i) bases(10000), "")
  inputs <- write_inputs(dir, c(sprintf("S\t%d\t%s", seq_along(segments), segments),
                                paste0("P\tlong\t", paste0(seq_along(segments), "+", collapse = ","),
                                       "\t*")),
                         list(c(">long", bases(300000))))
  # Job control gives the command its own process group with interrupts not ignored, as at a
  # terminal. A script's background job starts with interrupts ignored: the command then sets
  # them to their default before anything else, and the test waits for that. Each delay lands
  # in another stage: the shell, R loading its packages, the package loading its own, the audit.
  ignoring <- paste('while grep -qs "^SigIgn:.*[2367abef]$" /proc/$pid/status; do',
                    'sleep 0.001; done;')
  status_file <- file.path(dir, "status")
  for (job_control in c(TRUE, FALSE)) {
    if (!job_control && !file.exists("/proc/self/status")) next
    script <- paste(if (job_control) "set -m;", '"$@" & pid=$!;', if (!job_control) ignoring,
                    'sleep "$DELAY"; kill -INT "$pid"; wait "$pid"; echo $? >"$STATUS"')
    for (delay in c("0", "0.02", "0.1", "0.25", "1")) {
      system2("bash", c("-c", shQuote(script), "bash",
                        shQuote(c(cli_exe(), "--gfa", inputs$gfa, inputs$fastas, "--quiet",
                                  "--statistics", "comprehensive", "--max-cells", "1e15",
                                  "--temp-dir", inputs$tmp))),
              env = c(cli_env(), paste0("DELAY=", delay), paste0("STATUS=", shQuote(status_file))),
              stdout = FALSE, stderr = FALSE)
      expect_identical(readLines(status_file), "130", info = c(delay, job_control))
    }
  }
})

# A run that does not complete writes no output: a good TSV and JSON of an earlier run stay as
# they were, and standard output stays empty (nothing there looks like a result). A run that
# completes replaces them whole: their modes stay, another hard link keeps the old text.
test_that("only a completed run writes its outputs, each replacing the old whole", {
  skip_if_not(.Platform$OS.type == "unix", "needs file modes and hard links")
  dir <- scratch_dir()
  same <- fixture_inputs(dir, "identical_path")
  out <- file.path(dir, "out")
  dir.create(out)
  tsv <- file.path(out, "out.tsv")
  json <- file.path(out, "out.json")
  outputs <- c("--tsv", tsv, "--json", json, "--quiet")
  writeLines("good tsv", tsv)
  writeLines("good json", json)
  Sys.chmod(c(tsv, json), "600")
  expect_true(file.link(tsv, file.path(out, "link.tsv")))
  invalid <- c("--gfa", extdata("example_invalid.gfa"), extdata("example_A.fa"))
  cases <- list(
    list("invalid input", c(invalid, outputs), 2L),
    list("failed run", c("--gfa", same$gfa, same$fastas, "--temp-dir", "/proc", outputs), 3L),
    list("invalid input, --tsv -", c(invalid, "--tsv", "-", "--json", json), 2L),
    list("invalid input, --json -", c(invalid, "--json", "-", "--tsv", tsv), 2L)
  )
  if (!file.exists("/proc/self/status")) cases <- cases[-2]
  for (case in cases) {
    run <- run_exe(case[[2]], dir)
    expect_identical(run$status, case[[3]], info = case[[1]])
    expect_identical(run$stdout, character(), info = case[[1]])
    expect_identical(readLines(tsv), "good tsv", info = case[[1]])
    expect_identical(readLines(json), "good json", info = case[[1]])
    expect_setequal(list.files(out, all.files = TRUE, no.. = TRUE),
                    c("out.tsv", "out.json", "link.tsv"))
  }
  run <- run_exe(c("--gfa", same$gfa, same$fastas, outputs), dir)
  expect_identical(run$status, 0L)
  expect_identical(read_outcomes_tsv(tsv)$status, "IDENTICAL")
  expect_identical(jsonlite::fromJSON(json)$state, "completed")
  expect_identical(unname(as.character(file.mode(c(tsv, json)))), c("600", "600"))
  expect_identical(readLines(file.path(out, "link.tsv")), "good tsv")
  expect_setequal(list.files(out, all.files = TRUE, no.. = TRUE),
                  c("out.tsv", "out.json", "link.tsv"))
  help <- run_exe("--help", dir)$stdout
  expect_true(any(grepl("hard link", help, fixed = TRUE)))
})

# A reader that stops early wanted no more: help and version end quietly with 0.
test_that("help and version end quietly when their reader stops early", {
  skip_if_not(.Platform$OS.type == "unix", "needs a POSIX shell")
  dir <- scratch_dir()
  err <- file.path(dir, "stderr")
  status_file <- file.path(dir, "status")
  cases <- list(list("--help", "| head -n 1 >/dev/null"), list("--version", "| head -n 0"),
                list("--help", "| true"))
  for (case in cases) {
    script <- paste0('{ "$@" 2>"$ERR"; echo $? >"$STATUS"; } ', case[[2]])
    system2("sh", c("-c", shQuote(script), "sh", shQuote(c(cli_exe(), case[[1]]))),
            env = c(cli_env(), paste0("ERR=", shQuote(err)),
                    paste0("STATUS=", shQuote(status_file))), stdout = FALSE)
    expect_identical(readLines(status_file), "0", info = paste(case, collapse = " "))
    expect_identical(readLines(err), character(), info = paste(case, collapse = " "))
  }
})

# R's session folder, the default temporary folder, removed before the command line looks at it
# (as a cleaner of /tmp may remove it): the command makes it again. Where it cannot, it says so.
test_that("a session folder that has gone is made again, or named as R's", {
  dir <- scratch_dir()
  same <- fixture_inputs(dir, "identical_path")
  profile <- file.path(dir, "profile.R")
  writeLines("unlink(tempdir(), recursive = TRUE)", profile)
  out <- file.path(dir, "out.tsv")
  status <- system2(rscript(), shQuote(c(cli_exe(), "--gfa", same$gfa, same$fastas, "--quiet",
                                         "--tsv", out)),
                    env = c(cli_env(), paste0("R_PROFILE_USER=", shQuote(profile))),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  expect_identical(read_outcomes_tsv(out)$status, "IDENTICAL")
  gone <- file.path(dir, "RtmpGone")
  expect_error(loomwiseAudit:::cli_temp_dir(NULL, session = function() gone),
               paste0("R's temporary folder ", tempdir(), " is gone and cannot be made again; ",
                      "set TMPDIR to an existing folder that can be written to, or give ",
                      "--temp-dir DIR"), fixed = TRUE, class = "cli_usage")
  expect_error(loomwiseAudit:::cli_temp_dir(gone),
               paste0("--temp-dir is not an existing folder: '", gone, "'"), fixed = TRUE)
  expect_identical(loomwiseAudit:::cli_temp_dir(NULL), tempdir())
})

test_that("sizes take the same suffixes everywhere, and threads beyond a job's cores are said", {
  sizes <- list(list("512", 512), list("1K", 2^10), list("512m", 2^29), list("1.5G", 1.5 * 2^30),
                list("1T", 2^40), list("2X", NA_real_), list("1 G", NA_real_), list("-1K", NA_real_))
  for (case in sizes) {
    expect_identical(loomwiseAudit:::parse_size(case[[1]]), case[[2]], info = case[[1]])
  }
  for (bytes in c(2^10, 3 * 2^20, 2^30, 2^40, 2^41 + 2^30)) {
    expect_identical(loomwiseAudit:::parse_size(loomwiseAudit:::size_text(bytes)), bytes)
  }
  expect_identical(loomwiseAudit:::size_text(2^40), "1T")
  dir <- scratch_dir()
  same <- write_inputs(dir, c("S\t1\tACGT", "P\tx\t1+\t*"), list(c(">x", "ACGT")))
  run <- run_exe(c("--gfa", same$gfa, same$fastas, "--memory", "1T", "--quiet"), dir)
  expect_identical(c(run$status, length(run$stderr)), c(0L, 0L))

  skip_if_not_installed("future.batchtools")
  said <- function(threads, resources) {
    o <- list(plan = "slurm", resources = resources)
    capture.output({
      loomwiseAudit:::plan_from_cli(o, threads)
      invisible()
    }, type = "message")
  }
  expect_identical(said(4, "ncpus=2"), paste(
    "loomwise-audit: warning: --threads 4 is more than the 2 cores of each SLURM job",
    "(--resources ncpus=2); the threads will share them"))
  expect_identical(said(2, "ncpus=2"), character())
  expect_match(said(2, NULL), "more than the 1 core of each SLURM job", fixed = TRUE)
})

test_that("the help names every exit status from the one map", {
  help <- run_exe("--help")
  expect_identical(help$status, 0L)
  text <- paste(help$stdout, collapse = " ")
  expect_true(grepl(paste("Exit status: 0 all identical, 1 differences found, 2 invalid input,",
                          "3 bad arguments or failure, 130 interrupted."), text, fixed = TRUE))
  expect_true(grepl("-t N, --threads=N", text, fixed = TRUE))
})
