# The real graphs of the shared data folder, audited from R: the same results as the engine's
# own tests (skipped when the folder is absent).

test_that("every real graph spells its sources", {
  cases <- utils::read.delim(test_path("..", "fixtures", "real_graphs.tsv"),
                             stringsAsFactors = FALSE, quote = "", na.strings = "-")
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    result <- audit_graph(shared_data(case$gfa), shared_data(case$fasta),
                          statistics = "comprehensive", threads = 2)
    expect_identical(result$state, "completed")
    expect_identical(unname(unlist(result$summary)),
                     c(case$identical, 0, case$missing_path, case$missing_source), info = case$gfa)
    out <- as.data.frame(result)
    same <- out[out$status == "IDENTICAL", ]
    expect_identical(same$graph_sha256, same$source_sha256)
    expect_identical(same$graph_blake3, same$source_blake3)
    expect_identical(result$diagnostics, list())
    if (!is.na(case$identifier)) {
      row <- out[out$identifier == case$identifier, ]
      expect_identical(c(row$source_sha256, row$source_blake3), c(case$sha256, case$blake3))
    }
  }
  lpa <- as.data.frame(audit_graph(shared_data("odgi-LPA/LPA.gfa"),
                                   shared_data("odgi-LPA/LPA.fa.gz")))
  expect_identical(lpa$status[lpa$identifier == "chm1__LPA__tig00000003"], "MISSING_PATH")
  drb <- audit_graph(shared_data("odgi-DRB1-3123/DRB1-3123.gfa"),
                     shared_data("odgi-DRB1-3123/DRB1-3123.fa.gz"))
  expect_identical(drb$native_provenance$fasta_compressions, "gzip")
  expect_identical(drb$native_provenance$path_records, 12)
})
