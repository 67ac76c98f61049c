# Run by tools/slurm-check.sh inside a running one-node SLURM: the per-chromosome jobs of the
# package's tests, once sequentially and once as SLURM jobs, must give the same answer.
library(loomwiseAudit)
dir <- Sys.getenv("LOOMWISE_CHECK_DIR")
root <- Sys.getenv("LOOMWISE_ROOT")
stopifnot(nzchar(dir), nzchar(root))
source(file.path(root, "tests", "testthat", "helper-per-chromosome.R"))

inputs <- per_chromosome_inputs(dir)
src <- fasta_source(inputs$fasta, sample = "HG1", haplotype = 1)
jobs <- data.frame(gfa = c(inputs$gfa, file.path(dir, "absent.gfa")))
jobs$sources <- rep(list(src), nrow(jobs))
temp <- file.path(dir, "spool")
dir.create(temp)
sequential <- audit_graphs(jobs, temp_dir = temp)

template <- file.path(dir, "slurm.tmpl")
writeLines(c(
  "#!/bin/bash",
  "#SBATCH --job-name=<%= job.name %>",
  "#SBATCH --output=<%= log.file %>",
  "#SBATCH --error=<%= log.file %>",
  "#SBATCH --ntasks=1",
  "#SBATCH --cpus-per-task=<%= if (is.null(resources$ncpus)) 1L else resources$ncpus %>",
  "Rscript -e 'batchtools::doJobCollection(\"<%= uri %>\")'"
), template)
future::plan(future.batchtools::batchtools_slurm, template = template,
             resources = list(ncpus = 2))
started <- Sys.time()
cluster <- audit_graphs(jobs, temp_dir = temp, threads = 1)
seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
future::plan(future::sequential)
print(cluster)

same <- function(a, b) isTRUE(all.equal(a, b))
checks <- c(
  "combined answer" = same(cluster$combined, sequential$combined),
  "outcomes" = same(cluster$outcomes, sequential$outcomes),
  "job states" = same(cluster$jobs$state, c("completed", "completed", "completed", "failed")),
  "failed job isolated" = grepl("GFA file not found", cluster$jobs$error[4]),
  "no temporary file left" = length(list.files(temp)) == 0L
)
for (name in names(checks)) cat(sprintf("  %-24s %s\n", name, if (checks[[name]]) "ok" else "FAILED"))
cat(sprintf("  %d jobs through SLURM in %.1f s\n", nrow(jobs), seconds))
if (!all(checks)) quit(status = 1)
