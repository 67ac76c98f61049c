# MultiQC custom content, read back by MultiQC itself where it is installed.

test_that("MultiQC custom content has a row per graph or identifier, and MultiQC reads it", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  jobs <- data.frame(gfa = inputs$gfa)
  jobs$sources <- rep(list(fasta_source(inputs$fasta, sample = "HG1", haplotype = 1)), 3)
  audits <- audit_graphs(jobs)
  one <- audit_graph(inputs$gfa[3], jobs$sources[[1]])
  out <- file.path(dir, "report")
  dir.create(out)
  write_audit(audits, file.path(out, "graphs_mqc.tsv"), "multiqc")
  write_audit(audits, file.path(out, "ids_mqc.json"), "multiqc", identifiers = TRUE)
  write_audit(one, file.path(out, "one_mqc.tsv"), "multiqc")
  tsv <- readLines(file.path(out, "graphs_mqc.tsv"))
  expect_identical(tsv[1], "# id: \"loomwise_audit\"")
  rows <- read.delim(text = tsv, comment.char = "#", check.names = FALSE)
  # Per graph: chr1 and chr2 identical; chr23 embeds chr2 and a divergent chr3; chrUn in none.
  expect_identical(rows$Sample, c("chr1.gfa", "chr2.gfa", "chr23.gfa", "no graph"))
  expect_identical(rows$identical, c(1L, 1L, 1L, 0L))
  expect_identical(rows$divergent, c(0L, 0L, 1L, 0L))
  expect_identical(rows$missing_path, c(0L, 0L, 0L, 1L))
  expect_identical(rows$not_in_graph, c(3L, 3L, 2L, 0L))
  expect_identical(rows$divergent_bases, c(0L, 0L, 60L, 0L))
  expect_identical(rows$missing_path_bases, c(0L, 0L, 0L, 30L))
  ids <- jsonlite::fromJSON(file.path(out, "ids_mqc.json"))
  expect_identical(ids$plot_type, "bargraph")
  expect_identical(names(ids$data), c("chr1.gfa: HG1#1#chr1", "chr2.gfa: HG1#1#chr2",
                                      "chr23.gfa: HG1#1#chr2", "chr23.gfa: HG1#1#chr3",
                                      "no graph: HG1#1#chrUn"))
  expect_identical(ids$data[["chr23.gfa: HG1#1#chr3"]]$divergent_bases, 60L)
  # One graph under the scope "sources": its missing paths are its own.
  single <- read.delim(file.path(out, "one_mqc.tsv"), comment.char = "#")
  expect_identical(single[, c("Sample", "identical", "divergent", "missing_path")],
                   data.frame(Sample = "chr23.gfa", identical = 1L, divergent = 1L,
                              missing_path = 2L))
  expect_error(write_audit(one, file.path(out, "report.tsv"), "multiqc"), "_mqc.tsv",
               class = "loomwise_error_output")

  multiqc <- Sys.which("multiqc")
  skip_if(!nzchar(multiqc), "MultiQC is not installed")
  report <- file.path(dir, "multiqc")
  status <- system2(multiqc, c("--force", "--quiet", "--no-ansi", "-o", shQuote(report),
                               shQuote(out)), stdout = FALSE, stderr = FALSE,
                    env = paste0("HOME=", shQuote(dir)))
  expect_identical(status, 0L)
  html <- readLines(file.path(report, "multiqc_report.html"), warn = FALSE)
  expect_true(any(grepl("loomwiseAudit", html, fixed = TRUE)))
  expect_true(any(grepl("3 graphs; across them 3 identical, 1 divergent, 1 missing path", html,
                        fixed = TRUE)))
  data <- read.delim(file.path(report, "multiqc_data", "multiqc_loomwise_audit_statuses.txt"),
                     check.names = FALSE)
  # The graphs' file and the single graph's share the section: a row each.
  expect_setequal(data$Sample, c("chr1.gfa", "chr2.gfa", "chr23.gfa", "no graph"))
  expect_identical(data$divergent[data$Sample == "chr23.gfa"], 1)
  expect_identical(data$not_in_graph[data$Sample == "chr1.gfa"], 3)
  per_id <- read.delim(file.path(report, "multiqc_data",
                                 "multiqc_loomwise_audit_identifiers_statuses.txt"),
                       check.names = FALSE)
  expect_identical(nrow(per_id), 5L)
})

test_that("the command line writes MultiQC content for one graph and for many", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  one <- run_exe(c("--gfa", inputs$gfa[1], inputs$fasta, "--multiqc", file.path(dir, "a_mqc.json"),
                   "--quiet"))
  expect_identical(one$status, 1L)
  back <- jsonlite::fromJSON(file.path(dir, "a_mqc.json"))
  expect_identical(back$data[["chr1.gfa"]]$missing_source, 1L)
  expect_identical(back$data[["chr1.gfa"]]$missing_path, 4L)
  to_stdout <- run_exe(c("--gfa", inputs$gfa[1], inputs$fasta, "--multiqc", "-",
                         "--multiqc-identifiers", "--quiet"))
  expect_match(to_stdout$stdout[7], paste0("^Sample\tidentical\tdivergent\tmissing_path\t",
                                          "missing_source\tnot_in_graph\tidentical_bases"))
  expect_length(to_stdout$stdout, 7L + 5L)
  expect_match(to_stdout$stdout[8], "^chr1.gfa: HG1#1#chr1\t0\t0\t0\t1\t0\t")
  for (args in list(c("--multiqc", file.path(dir, "a.tsv")), c("--multiqc-identifiers"))) {
    refused <- run_exe(c("--gfa", inputs$gfa[1], inputs$fasta, args))
    expect_identical(refused$status, 3L)
  }
})
