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
  expect_match(readLines(calls)[1],
               "--user=someone --noheader --format=%i %t %c %m %P %r -r --states=", fixed = TRUE)
})

# A stand-in queue that never starts a job: sbatch numbers the jobs from 42 and keeps them
# pending, squeue lists those not cancelled with the reason in the file "reason" (and what the
# job asks for in "asks"), sinfo offers one node of 15 CPUs, scancel records what it cancels.
# Each call is recorded in "calls". What the jobs wait for is changed by the test as events
# happen (a message shown), never by a clock.
stand_in_queue <- function(dir, refuse = NULL) {
  bin <- file.path(dir, "bin")
  dir.create(bin)
  at <- function(name) shQuote(file.path(dir, name))
  writeLines("check", file.path(dir, "partition"))
  writeLines("1 0", file.path(dir, "asks"))
  writeLines("Priority", file.path(dir, "reason"))
  file.create(file.path(dir, c("submitted", "cancelled", "calls")))
  script <- function(name, body) {
    writeLines(c("#!/bin/sh", sprintf("echo \"%s $*\" >> %s", name, at("calls")), body),
               file.path(bin, name))
  }
  script("sbatch", if (!is.null(refuse)) c(sprintf("echo '%s' >&2", refuse), "exit 1") else c(
    sprintf("cp \"$1\" %s", at("script.sh")),
    sprintf("id=$((42 + $(wc -l < %s)))", at("submitted")),
    sprintf("echo $id >> %s", at("submitted")),
    "echo \"Submitted batch job $id\""))
  script("squeue", sprintf(
    "grep -vxF -f %s %s | while read id; do echo \"$id PD $(cat %s) $(cat %s) $(cat %s)\"; done",
    at("cancelled"), at("submitted"), at("asks"), at("partition"), at("reason")))
  script("scancel", sprintf("for id in \"$@\"; do echo \"$id\" >> %s; done", at("cancelled")))
  script("sinfo", "echo '15 24099'")
  Sys.chmod(file.path(bin, c("sbatch", "squeue", "scancel", "sinfo")), "755")
  paste(bin, Sys.getenv("PATH"), sep = ":")
}

test_that("a job that can never start fails with the scheduler's reason and is cancelled", {
  skip_if_not_installed("future.batchtools")
  skip_if_not(.Platform$OS.type == "unix")
  tasks <- lapply(1:2, function(i) list(gfa = sprintf("job%d.gfa", i)))
  run <- function(task) stop("a job that never starts never runs")
  cases <- list(
    list(asks = "1 0", reason = "PartitionConfig",
         error = "pending for a reason that cannot clear, PartitionConfig: the request"),
    list(asks = "64 0", reason = "Resources",
         error = "Resources: it asks for 64 CPUs on one node; the largest node of partition check has 15"),
    list(asks = "1 48G", reason = "Resources",
         error = "it asks for 49152 MB on one node; the largest node of partition check has 24099 MB"),
    list(asks = "1 0", reason = "QOSMaxCpuPerJobLimit", error = "a limit per job"))
  for (case in cases) {
    dir <- scratch_dir()
    withr::local_envvar(PATH = stand_in_queue(dir))
    withr::local_dir(dir)
    writeLines(case$asks, "asks")
    oplan <- future::plan(slurm_plan(registry_dir = dir))
    # The jobs first wait for a reason that clears, which is shown; then for one that cannot.
    shown <- character()
    results <- withCallingHandlers(
      loomwiseAudit:::run_jobs(tasks, run),
      loomwise_message = function(m) {
        shown <<- c(shown, conditionMessage(m))
        writeLines(case$reason, "reason")
        invokeRestart("muffleMessage")
      })
    future::plan(oplan)
    expect_match(shown[1], "2 jobs pending in the queue: job1.gfa (Priority), job2.gfa (Priority)",
                 fixed = TRUE, info = case$reason)
    for (k in 1:2) {
      expect_null(results[[k]]$result)
      expect_match(results[[k]]$error, sprintf("never started: SLURM job %d was", 41 + k),
                   fixed = TRUE, info = case$reason)
      expect_match(results[[k]]$error, case$error, fixed = TRUE, info = case$reason)
    }
    expect_setequal(readLines("cancelled"), c("42", "43"))
    # The registries went with the call: nothing in the working directory nor in registry_dir.
    expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                    c("bin", "asks", "reason", "partition", "submitted", "cancelled", "calls",
                      "script.sh"))
  }
})

test_that("an interrupt or an error of the caller cancels the jobs it submitted", {
  skip_if_not_installed("future.batchtools")
  skip_if_not(.Platform$OS.type == "unix")
  tasks <- lapply(1:3, function(i) list(gfa = sprintf("job%d.gfa", i)))
  run <- function(task) stop("never runs")
  stops <- list(interrupt = function() rlang::interrupt(), error = function() stop("stopped"))
  # Three workers: the second call gets them only if the jobs the first cancelled gave them back.
  oplan <- future::plan(slurm_plan(workers = 3))
  on.exit(future::plan(oplan), add = TRUE)
  for (how in names(stops)) {
    dir <- scratch_dir()
    withr::local_envvar(PATH = stand_in_queue(dir))
    withr::local_dir(dir)
    told <- character()
    outcome <- tryCatch(withCallingHandlers(
      loomwiseAudit:::run_jobs(tasks, run),
      loomwise_message = function(m) {
        told <<- c(told, conditionMessage(m))
        if (grepl("pending", conditionMessage(m))) stops[[how]]()
        invokeRestart("muffleMessage")
      }), interrupt = function(e) "interrupt", error = function(e) "error")
    expect_identical(outcome, how)
    expect_setequal(readLines("cancelled"), c("42", "43", "44"))
    expect_match(told[2], "cancelled 3 submitted jobs: job1.gfa, job2.gfa, and job3.gfa",
                 fixed = TRUE, info = how)
    expect_false(dir.exists(".future"))
  }
})

test_that("a submission the scheduler refuses is said once, and the other jobs are not sent", {
  skip_if_not_installed("future.batchtools")
  skip_if_not(.Platform$OS.type == "unix")
  dir <- scratch_dir()
  withr::local_envvar(PATH = stand_in_queue(dir, refuse = paste(
    "sbatch: error: Requested memory is more than any node has\nsbatch: error: Batch job",
    "submission failed: Requested node configuration is not available")))
  withr::local_dir(dir)
  oplan <- future::plan(slurm_plan(memory = "48G"))
  on.exit(future::plan(oplan), add = TRUE)
  tasks <- lapply(1:3, function(i) list(gfa = sprintf("job%d.gfa", i)))
  results <- loomwiseAudit:::run_jobs(tasks, function(task) NULL)
  errors <- vapply(results, `[[`, "", "error")
  expect_identical(errors[1], paste(
    "not submitted: the scheduler refused the job: sbatch: error: Requested memory is more than",
    "any node has; sbatch: error: Batch job submission failed: Requested node configuration is",
    "not available"))
  expect_identical(errors[2:3], rep(paste("not submitted: the submission of job1.gfa failed, and",
                                          "this job asks for the same (its error says why)"), 2))
  expect_length(grep("^sbatch", readLines("calls")), 1L)
  expect_false(dir.exists(".future"))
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
