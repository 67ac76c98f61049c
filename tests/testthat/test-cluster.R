# Where the jobs of audit_graphs() run: the SLURM template and plan, the job listing, and one
# future per job. tools/slurm-check.sh runs the same on a real one-node cluster.

test_that("the template turns the resources into sbatch options", {
  skip_if_not_installed("brew")
  render <- function(resources) {
    text <- readLines(slurm_template())
    # batchtools drops the template's "##" comment lines before it fills it in.
    text <- paste(text[!startsWith(text, "##")], collapse = "\n")
    out <- capture.output(brew::brew(text = text, envir = list2env(list(
      job.name = "chr1.gfa", log.file = "/logs/1.log", uri = "/jobs/1.rds",
      resources = resources))))
    grep("^#SBATCH|Rscript", out, value = TRUE)
  }
  cases <- list(
    list(list(), c("--cpus-per-task=1")),
    list(list(ncpus = 8L, memory = 32000, walltime = 4 * 3600),
         c("--cpus-per-task=8", "--mem=32000M", "--time=0-04:00:00")),
    list(list(ncpus = 2L, memory = "2G", walltime = "00:10:00", partition = "short"),
         c("--cpus-per-task=2", "--mem=2G", "--time=00:10:00", "--partition=short")),
    list(list(memory = "512", walltime = 90061.5),
         c("--cpus-per-task=1", "--mem=512", "--time=1-01:01:02"))
  )
  for (case in cases) {
    lines <- render(case[[1]])
    options <- sub("^#SBATCH ", "", grep("^#SBATCH", lines, value = TRUE))
    expect_identical(setdiff(options, c("--job-name=chr1.gfa", "--output=/logs/1.log",
                                        "--error=/logs/1.log", "--nodes=1", "--ntasks=1")),
                     case[[2]], info = deparse(case[[1]]))
    expect_identical(lines[length(lines)],
                     "Rscript -e 'batchtools::doJobCollection(\"/jobs/1.rds\")'")
  }
})

test_that("slurm_plan() checks the resources before any job is sent", {
  skip_if_not_installed("future.batchtools")
  plan <- slurm_plan(ncpus = 2, memory = "2G", walltime = "00:10:00")
  expect_type(plan, "list")
  expect_s3_class(plan[[1]], "batchtools_custom")
  cases <- list(
    list(list(ncpus = 0), "`ncpus` must be a finite number of at least 1"),
    list(list(ncpus = 1.5), "`ncpus` must be a whole number"),
    list(list(memory = "2GB"), "`memory` must be megabytes"),
    list(list(memory = 0), "`memory` must be megabytes"),
    list(list(walltime = "4 hours"), "`walltime` must be seconds"),
    list(list(walltime = -1), "`walltime` must be seconds"),
    list(list(partition = NA_character_), "`partition` must be a single non-NA string"),
    list(list(template = tempfile()), "`template` is not a file")
  )
  for (case in cases) {
    expect_error(do.call(slurm_plan, case[[1]]), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
  }
})

# Stand-ins for sbatch and squeue: sbatch keeps the batch script and runs it in the background,
# squeue lists the job as running while it runs.
test_that("a job sent through slurm_plan() asks for its resources and returns its value", {
  skip_if_not_installed("future.batchtools")
  skip_if_not(.Platform$OS.type == "unix")
  dir <- scratch_dir()
  bin <- file.path(dir, "bin")
  dir.create(bin)
  writeLines(c("#!/bin/sh", sprintf("cp \"$1\" %s", shQuote(file.path(dir, "submitted.sh"))),
               sprintf("PATH=%s:$PATH bash \"$1\" >/dev/null 2>&1 &", shQuote(R.home("bin"))),
               sprintf("echo $! > %s", shQuote(file.path(dir, "job.pid"))),
               "echo 'Submitted batch job 42'"), file.path(bin, "sbatch"))
  writeLines(c("#!/bin/sh",
               sprintf("kill -0 \"$(cat %s)\" 2>/dev/null && echo '42 R'",
                       shQuote(file.path(dir, "job.pid"))),
               "exit 0"), file.path(bin, "squeue"))
  Sys.chmod(file.path(bin, c("sbatch", "squeue")), "755")
  withr::local_envvar(PATH = paste(bin, Sys.getenv("PATH"), sep = ":"))
  withr::local_dir(dir)
  oplan <- future::plan(slurm_plan(ncpus = 2, memory = "2G", walltime = "00:10:00"))
  on.exit(future::plan(oplan), add = TRUE)
  expect_identical(future::value(future::future(6 * 7)), 42)
  options <- grep("^#SBATCH --(cpus-per-task|mem|time)=", readLines("submitted.sh"), value = TRUE)
  expect_identical(options, c("#SBATCH --cpus-per-task=2", "#SBATCH --mem=2G",
                              "#SBATCH --time=00:10:00"))
})

test_that("jobs are listed for the effective user, even with USER empty", {
  skip_if_not_installed("batchtools")
  skip_if_not(.Platform$OS.type == "unix")
  # A stand-in squeue that answers only for the user it is asked about, as SLURM's does:
  # `--user=` with nothing after it matches no job.
  bin <- scratch_dir()
  calls <- file.path(bin, "calls")
  writeLines(c("#!/bin/sh", sprintf("echo \"$*\" >> %s", shQuote(calls)),
               "case \"$*\" in *--user=someone\\ *) ;; *) exit 0 ;; esac",
               "printf '  11 R\\n12 PD\\n13 CG\\n14 CF\\n'"), file.path(bin, "squeue"))
  Sys.chmod(file.path(bin, "squeue"), "755")
  withr::local_envvar(PATH = paste(bin, Sys.getenv("PATH"), sep = ":"), USER = "")
  functions <- loomwiseAudit:::slurm_cluster_functions(slurm_template(), user = "someone")
  expect_identical(functions$listJobsRunning(NULL), c("11", "13"))
  expect_identical(functions$listJobsQueued(NULL), c("12", "14"))
  # The queued jobs came from the listing taken for the running ones: one squeue call.
  expect_length(readLines(calls), 1L)
  expect_identical(functions$listJobsQueued(NULL), c("12", "14"))
  expect_length(readLines(calls), 2L)
  expect_match(readLines(calls)[1], "--user=someone --noheader --format=%i %t -r --states=",
               fixed = TRUE)
})

test_that("each job runs once; a worker that dies fails its own job only", {
  dir <- scratch_dir()
  tasks <- lapply(1:4, function(i) list(gfa = sprintf("job%d.gfa", i), i = i, dir = dir))
  run <- function(task) {
    cat("ran\n", file = file.path(task$dir, task$gfa), append = TRUE)
    if (task$i == 4L) tools::pskill(Sys.getpid(), tools::SIGKILL)
    list(result = task$i, error = NA_character_, seconds = 0)
  }
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  results <- loomwiseAudit:::run_jobs(tasks, run)
  # Recovering from the lost worker leaves the caller's plan as it was.
  expect_true(inherits(future::plan(), "multisession"))
  expect_identical(lapply(results[1:3], `[[`, "error"), rep(list(NA_character_), 3))
  expect_identical(vapply(results[1:3], `[[`, 0L, "result"), 1:3)
  expect_null(results[[4]]$result)
  expect_match(results[[4]]$error, "job4.gfa")
  for (task in tasks) expect_identical(readLines(file.path(dir, task$gfa)), "ran")
})

test_that("--jobs runs in background sessions with --workers, and checks --plan's options", {
  cli_exe()
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  writeLines(c("path\tsample\thaplotype", "genome.fa\tHG1\t1"), file.path(dir, "sheet.tsv"))
  writeLines(c("gfa\tsheet", paste0(basename(inputs$gfa), "\tsheet.tsv")),
             file.path(dir, "jobs.tsv"))
  run <- function(...) run_exe(c(...), dir)
  jobs <- c("--jobs", file.path(dir, "jobs.tsv"), "--temp-dir", dir)
  sequential <- file.path(dir, "sequential.tsv")
  parallel <- file.path(dir, "parallel.tsv")
  expect_identical(run(jobs, "--tsv", sequential, "--quiet")$status, 1L)
  expect_identical(run(jobs, "--workers", "2", "--tsv", parallel, "--quiet")$status, 1L)
  expect_identical(readLines(parallel), readLines(sequential))

  cases <- list(
    list(c(jobs, "--plan", "cloud"),
         "--plan must be \"sequential\", \"multisession\", or \"slurm\" (got \"cloud\")."),
    list(c(jobs, "--workers", "0"), "--workers must be a finite number of at least 1 (got 0)."),
    list(c(jobs, "--workers", "1.5"), "--workers must be a whole number (got 1.5)."),
    list(c(jobs, "--plan", "sequential", "--workers", "2"), "--workers is not for --plan sequential"),
    list(c(jobs, "--resources", "ncpus=2"), "--template and --resources are for --plan slurm"),
    list(c(jobs, "--plan", "slurm", "--resources", "cpus=2"), "--resources takes ncpus=VALUE"),
    list(c(jobs, "--plan", "slurm", "--resources", "ncpus=2,memory=2GB"),
         "--resources memory must be megabytes"),
    list(c(jobs, "--plan", "slurm", "--resources", "walltime=4h"),
         "--resources walltime must be seconds"),
    list(c(jobs, "--plan", "slurm", "--template", file.path(dir, "none.tmpl")),
         "--template is not a file"),
    list(c("--gfa", inputs$gfa[1], inputs$fasta, "--workers", "2"),
         "--workers, --plan, --template and --resources are for --jobs")
  )
  for (case in cases) {
    out <- run(case[[1]])
    expect_identical(out$status, 3L, info = case[[2]])
    expect_match(out$stderr[1], case[[2]], fixed = TRUE)
  }
  help <- paste(run("--help")$stdout, collapse = " ")
  for (option in c("--workers=N", "--plan=NAME", "--template=FILE", "--resources=LIST")) {
    expect_match(help, option, fixed = TRUE)
  }
})
