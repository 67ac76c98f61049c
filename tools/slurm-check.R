# Run by tools/slurm-check.sh inside a running one-node SLURM. What the documentation shows for a
# cluster runs verbatim (the SLURM part of the example of ?audit_graphs, the cluster section of
# the vignette) and must agree with the same jobs run in this session; the per-chromosome jobs of
# the package's tests must too; a job killed while it runs must be a failed job with the end of
# its log; a job that can never start must fail with the scheduler's reason and leave the queue;
# an interrupted command line must cancel the jobs it submitted; no registry may be left; and no
# job may be submitted twice.
library(loomwiseAudit)
dir <- Sys.getenv("LOOMWISE_CHECK_DIR")
root <- Sys.getenv("LOOMWISE_ROOT")
controller_log <- Sys.getenv("LOOMWISE_SLURMCTLD_LOG")
stopifnot(nzchar(dir), nzchar(root), file.exists(controller_log))
source(file.path(root, "tests", "testthat", "helper-per-chromosome.R"))

checks <- logical()
check <- function(name, ok) {
  cat(sprintf("  %-44s %s\n", name, if (isTRUE(ok)) "ok" else "FAILED"))
  checks[[name]] <<- isTRUE(ok)
}
same <- function(a, b) isTRUE(all.equal(a, b))
submissions <- function() {
  length(grep("_slurm_rpc_submit_batch_job: JobId=", readLines(controller_log)))
}
submitted_before <- submissions()
sent <- 0L   # the jobs sent to SLURM, each to be submitted exactly once
timed <- function(label, expr) {
  started <- Sys.time()
  value <- expr
  cat(sprintf("  (%s: %.1f s)\n", label, as.numeric(difftime(Sys.time(), started,
                                                              units = "secs"))))
  invisible(value)
}

# 1. The example of ?audit_graphs, whole: its \dontrun part is the SLURM one.
cat("== the example of ?audit_graphs\n")
example <- file.path(dir, "example.R")
tools::Rd2ex(tools::Rd_db("loomwiseAudit")[["audit_graphs.Rd"]], example, commentDontrun = FALSE)
stopifnot(any(grepl("slurm_plan(", readLines(example), fixed = TRUE)))
ex <- new.env()
timed("example", sys.source(example, envir = ex))
sent <- sent + nrow(ex$jobs)
check("example: same answer on SLURM", same(ex$on_slurm$combined, ex$audits$combined) &&
        same(ex$on_slurm$outcomes, ex$audits$outcomes) &&
        same(ex$on_slurm$jobs$state, ex$audits$jobs$state))

# 2. The vignette's cluster section, after its first chunk (the sources it uses).
cat("== the vignette's cluster section\n")
chunk <- function(rmd, label) {
  lines <- readLines(rmd)
  start <- grep(paste0("^```\\{r ", label, "[,}]"), lines)
  stopifnot(length(start) == 1L)
  end <- start + which(lines[-seq_len(start)] == "```")[1]
  lines[(start + 1L):(end - 1L)]
}
rmd <- file.path(root, "vignettes", "auditing-a-pangenome-graph.Rmd")
vig <- new.env()
code <- c(chunk(rmd, "sources"), chunk(rmd, "slurm"))
timed("vignette", eval(parse(text = code), envir = vig))
sent <- sent + nrow(vig$jobs)
here <- audit_graphs(vig$jobs, statistics = "comprehensive")
check("vignette: same answer on SLURM", same(vig$on_slurm$combined, here$combined) &&
        same(vig$on_slurm$outcomes, here$outcomes))

# 3. The per-chromosome jobs, their registries in a folder of their own; with a graph that is
# missing, nothing is submitted.
cat("== per-chromosome jobs\n")
inputs <- per_chromosome_inputs(dir)
src <- fasta_source(inputs$fasta, sample = "HG1", haplotype = 1)
jobs <- data.frame(gfa = inputs$gfa)
jobs$sources <- rep(list(src), nrow(jobs))
temp <- file.path(dir, "spool")
dir.create(temp)
registries <- file.path(dir, "registries")
dir.create(registries)
sequential <- audit_graphs(jobs, temp_dir = temp)
future::plan(slurm_plan(ncpus = 1, memory = 1024, walltime = 600, registry_dir = registries))
before <- submissions()
absent <- rbind(jobs, data.frame(gfa = file.path(dir, "absent.gfa"), sources = I(list(src))))
refused <- tryCatch(audit_graphs(absent, temp_dir = temp), loomwise_error_input = identity)
check("per-chromosome: a missing graph stops all",
      inherits(refused, "loomwise_error_input") &&
        grepl("job 4: GFA file not found", conditionMessage(refused), fixed = TRUE) &&
        submissions() == before)
cluster <- timed("per-chromosome", audit_graphs(jobs, temp_dir = temp, threads = 1))
sent <- sent + nrow(jobs)
print(cluster)
check("per-chromosome: combined answer", same(cluster$combined, sequential$combined))
check("per-chromosome: outcomes", same(cluster$outcomes, sequential$outcomes))
check("per-chromosome: job states", same(cluster$jobs$state, rep("completed", 3)))
check("per-chromosome: no temporary file left", length(list.files(temp)) == 0L)
check("per-chromosome: registry_dir left empty",
      length(list.files(registries, all.files = TRUE, no.. = TRUE)) == 0L)

# The same jobs from the shell: --plan slurm with --resources, against the sequential command.
cat("== the command line, --plan slurm\n")
table <- file.path(dir, "jobs.tsv")
writeLines(c("path\tsample\thaplotype", paste0(inputs$fasta, "\tHG1\t1")),
           file.path(dir, "sheet.tsv"))
writeLines(c("gfa\tsheet", paste0(inputs$gfa, "\tsheet.tsv")), table)
command <- function(...) {
  system2(file.path(R.home("bin"), "Rscript"),
          shQuote(c(system.file("exec", "loomwise-audit", package = "loomwiseAudit"),
                    "--jobs", table, "--temp-dir", temp, "--quiet", ...)))
}
status_here <- command("--tsv", file.path(dir, "here.tsv"))
status_slurm <- timed("command line", command(
  "--plan", "slurm", "--resources", "ncpus=1,memory=1024,walltime=10", "--threads", "1",
  "--tsv", file.path(dir, "slurm.tsv")))
sent <- sent + length(inputs$gfa)
check("command line: same status and table",
      identical(status_slurm, status_here) &&
        identical(readLines(file.path(dir, "slurm.tsv")), readLines(file.path(dir, "here.tsv"))))

# 4. A job killed while it runs: its graph is a named pipe, which a watcher opens once the job
# reads it (so the job is surely running) and then kills the job's R process with SIGKILL.
cat("== a job killed while it runs\n")
fifo <- file.path(dir, "hang.gfa")
stopifnot(system2("mkfifo", shQuote(fifo)) == 0L)
watcher <- sprintf(paste(
  "exec 3>%s;",                                    # returns once the job has opened the pipe
  "for pid in $(fuser %s 2>/dev/null); do [ \"$pid\" = \"$$\" ] || kill -9 \"$pid\" 2>/dev/null; done;",
  "echo killed > %s"), shQuote(fifo), shQuote(fifo), shQuote(file.path(dir, "killed")))
system2("timeout", c("300", "bash", "-c", shQuote(watcher)), wait = FALSE)
killed_jobs <- data.frame(gfa = c(inputs$gfa[1], fifo))
killed_jobs$sources <- rep(list(src), 2)
killed <- timed("killed job", audit_graphs(killed_jobs, temp_dir = temp, threads = 1))
sent <- sent + nrow(killed_jobs)
future::plan(future::sequential)
print(killed$jobs[, c("state", "error")])
check("killed: the watcher killed the job", file.exists(file.path(dir, "killed")))
check("killed: the other job completed", identical(killed$jobs$state[1], "completed"))
check("killed: a failed job", identical(killed$jobs$state[2], "failed"))
check("killed: error has the end of its log",
      grepl("expired", killed$jobs$error[2]) &&
        grepl("Starting job [batchtools job.id=1]", killed$jobs$error[2], fixed = TRUE))

# 5. A job that can never start: more CPUs than the node has (SLURM keeps it pending with the
# reason PartitionConfig). Each is a failed job with that reason, cancelled, nothing left queued.
cat("== jobs that can never start\n")
our_jobs <- function() {
  out <- system2("squeue", c("--noheader", "--format=%i", shQuote(paste0(
    "--user=", Sys.info()[["effective_user"]]))), stdout = TRUE)
  out[nzchar(trimws(out))]
}
cpus <- parallel::detectCores()
future::plan(slurm_plan(ncpus = 4 * cpus, walltime = 600))
shown <- character()
never <- timed("never-startable jobs", withCallingHandlers(
  audit_graphs(jobs[1:2, ], temp_dir = temp, threads = 1),
  loomwise_message = function(m) shown <<- c(shown, conditionMessage(m))))
sent <- sent + 2L
print(never$jobs[, c("state", "error")])
check("never-startable: failed jobs with the reason",
      identical(never$jobs$state, rep("failed", 2)) &&
        all(grepl("never started: SLURM job [0-9]+ was pending for a reason that cannot clear, PartitionConfig",
                  never$jobs$error)))
check("never-startable: nothing left in the queue", !length(our_jobs()))

# Memory beyond the node: sbatch refuses the first job, which says why once; the others are not
# sent.
node_mb <- as.numeric(system2("sinfo", c("--noheader", "--format=%m"), stdout = TRUE)[1])
future::plan(slurm_plan(memory = 2 * node_mb, walltime = 600))
before <- submissions()
too_big <- audit_graphs(jobs, temp_dir = temp, threads = 1)
print(too_big$jobs[, c("state", "error")])
check("refused: the scheduler's reason, once",
      identical(too_big$jobs$state, rep("failed", 3)) &&
        grepl("^not submitted: the scheduler refused the job: sbatch: error: .*can not be satisfied",
              too_big$jobs$error[1]) &&
        all(grepl("the submission of chr1.gfa failed", too_big$jobs$error[2:3], fixed = TRUE)) &&
        !any(grepl("TROUBLESHOOTING", too_big$jobs$error)) && submissions() == before)

# 6. The command line interrupted while one job runs (its graph a pipe nobody writes) and the
# other waits for the CPUs the first holds: the wait is shown, and the interrupt cancels both.
cat("== an interrupted command line\n")
future::plan(future::sequential)
stuck <- file.path(dir, "stuck.gfa")
stopifnot(system2("mkfifo", shQuote(stuck)) == 0L)
writeLines(c("gfa\tsheet", paste0(c(stuck, inputs$gfa[1]), "\tsheet.tsv")), table)
stderr_file <- file.path(dir, "interrupted.stderr")
status_file <- file.path(dir, "interrupted.status")
pid_file <- file.path(dir, "interrupted.pid")
# Started in the background as a script starts it, `kill -INT` then ends it as at a terminal.
command <- paste(shQuote(c(
  system.file("exec", "loomwise-audit", package = "loomwiseAudit"), "--jobs", table,
  "--temp-dir", temp, "--plan", "slurm", "--resources", sprintf("ncpus=%d,walltime=10", cpus),
  "--threads", "1")), collapse = " ")
system2("bash", c("-c", shQuote(sprintf("%s 2>%s & echo $! > %s; wait $!; echo $? > %s", command,
                                        shQuote(stderr_file), shQuote(pid_file),
                                        shQuote(status_file)))),
        wait = FALSE)
sent <- sent + 2L
wait_for <- function(what, done) {  # a state to come, polled; a hung check still ends
  for (i in seq_len(1200)) if (isTRUE(done())) return(TRUE) else Sys.sleep(0.25)
  cat("  gave up waiting for", what, "\n")
  FALSE
}
said <- function() if (file.exists(stderr_file)) readLines(stderr_file) else character()
waited <- wait_for("the pending job to be shown",
                   function() any(grepl("pending in the queue: chr1.gfa (Resources)", said(), fixed = TRUE)))
if (file.exists(pid_file)) tools::pskill(as.integer(readLines(pid_file)), tools::SIGINT)
ended <- wait_for("the command to end", function() file.exists(status_file) &&
                    length(readLines(status_file)) == 1L)
cat(paste0("    ", said()), sep = "\n")
check("interrupt: the wait was shown", waited)
check("interrupt: status 130", ended && identical(readLines(status_file), "130"))
check("interrupt: both jobs cancelled",
      any(grepl("cancelled 2 submitted jobs: stuck.gfa and chr1.gfa", said(), fixed = TRUE)))
check("interrupt: nothing left in the queue", wait_for("an empty queue", function() !length(our_jobs())))

# Every run left nothing in the working directory, and no registry in the temporary folder.
left <- c(if (file.exists(".future")) ".future", list.files(tempdir(), pattern = "^loomwise-jobs-",
                                                          full.names = TRUE))
if (length(left)) cat("  left:", left, "\n")
check("no registry left", !length(left))

# 7. Every job went to SLURM once: none was submitted again.
check(sprintf("each of the %d jobs submitted once", sent), submissions() - submitted_before == sent)
if (!all(checks)) quit(status = 1)
