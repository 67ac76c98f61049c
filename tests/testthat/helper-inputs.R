# Small graphs and sources written by the tests themselves.

scratch_dir <- function(env = parent.frame()) withr::local_tempdir("loomwise-test-", .local_envir = env)

write_inputs <- function(dir, gfa, fastas = list(), gzip = FALSE) {
  gfa_path <- file.path(dir, "graph.gfa")
  writeLines(gfa, gfa_path)
  fasta_paths <- character()
  for (i in seq_along(fastas)) {
    path <- file.path(dir, sprintf("source%d.fa%s", i, if (gzip) ".gz" else ""))
    con <- if (gzip) gzfile(path, "w") else file(path, "w")
    writeLines(fastas[[i]], con)
    close(con)
    fasta_paths <- c(fasta_paths, path)
  }
  tmp <- file.path(dir, "tmp")
  dir.create(tmp, showWarnings = FALSE)
  list(gfa = gfa_path, fastas = fasta_paths, tmp = tmp)
}

# The request list exactly as the audit routine reads it.
request_list <- function(inputs, statistics = "basic", threads = 1, memory = 2^30,
                         cells = 1e7, path_subranges = FALSE) {
  list(
    sources = lapply(inputs$fastas, function(p) {
      list(path = p, mode = "none", sample = "", haplotype = "", prefix = "")
    }),
    gfa = inputs$gfa, statistics = statistics, threads = threads, memory_bytes = memory,
    alignment_max_cells = cells, temp_dir = inputs$tmp, path_subranges = path_subranges
  )
}

call_audit <- function(request, progress = NULL) {
  .Call(loomwiseAudit:::`_loomwiseAudit_audit`, request, progress)
}

extdata <- function(name) system.file("extdata", name, package = "loomwiseAudit")

example_sources <- function() {
  c(fasta_source(extdata("example_A.fa"), mode = "pansn", sample = "A", haplotype = 1),
    fasta_source(extdata("example_B.fa.gz")))
}

shared_data <- function(...) {
  root <- normalizePath(file.path("..", "..", "..", "shared", "data"), mustWork = FALSE)
  if (!dir.exists(root)) {
    # Installed-package runs (R CMD check) start from elsewhere; the project checkout is found
    # through the environment only when the caller sets it.
    root <- Sys.getenv("LOOMWISE_SHARED_DATA", "")
  }
  if (!nzchar(root) || !dir.exists(root)) testthat::skip("no shared data folder")
  file.path(root, ...)
}

# The fixtures that the C++ tests read too (tests/fixtures, beside this folder in the checkout
# and in the copy that R CMD check runs).
fixture_path <- function(...) test_path("..", "fixtures", ...)

read_fixture_table <- function(name) {
  utils::read.delim(fixture_path(name), colClasses = "character", quote = "",
                    na.strings = character(), comment.char = "")
}

# The graph cases of gfa_cases.tsv, each with its expected diagnostics (gfa_diagnostics.tsv) as
# a data frame in the order they are reported.
gfa_cases <- function() {
  cases <- read_fixture_table("gfa_cases.tsv")
  diagnostics <- read_fixture_table("gfa_diagnostics.tsv")
  stopifnot(all(diagnostics$case %in% cases$case))
  cases$diagnostics <- lapply(cases$case, function(name) diagnostics[diagnostics$case == name, ])
  cases
}

# A case's graph and FASTA fixtures copied into `dir`, as write_inputs() gives them.
fixture_inputs <- function(dir, name) {
  cases <- read_fixture_table("gfa_cases.tsv")
  case <- cases[cases$case == name, ]
  stopifnot(nrow(case) == 1L)
  copy <- function(sub, files) {
    to <- file.path(dir, files)
    stopifnot(all(file.copy(fixture_path(sub, files), to)))
    to
  }
  fastas <- if (nzchar(case$fasta)) strsplit(case$fasta, ",", fixed = TRUE)[[1]] else character()
  tmp <- file.path(dir, "tmp")
  dir.create(tmp, showWarnings = FALSE)
  list(gfa = copy("gfa", case$gfa), fastas = copy("fasta", fastas), tmp = tmp)
}
