# The real graphs of the shared data folder, audited from R: the same results as the engine's
# own tests (skipped when the folder is absent).

test_that("every real graph spells its sources", {
  cases <- list(
    list("odgi-LPA/LPA.gfa", "odgi-LPA/LPA.fa.gz", c(13, 0, 1, 0)),
    list("odgi-LPA/LPA.gfa", "odgi-LPA/pansn_renamed_2023/LPA.fa.gz", c(0, 0, 14, 13)),
    list("odgi-DRB1-3123/DRB1-3123.gfa", "odgi-DRB1-3123/DRB1-3123.fa.gz", c(12, 0, 0, 0)),
    list("odgi-DRB1-3123/DRB1-3123_unsorted.gfa", "odgi-DRB1-3123/DRB1-3123.fa.gz",
         c(12, 0, 0, 0)),
    list("odgi-DRB1-3123/DRB1-3123.fa.gz.seqwish.gfa", "odgi-DRB1-3123/DRB1-3123.fa.gz",
         c(12, 0, 0, 0)),
    list("odgi-DRB1-3123/DRB1-3123.fa.gz.smoothxg.gfa.norm.gfa",
         "odgi-DRB1-3123/DRB1-3123.fa.gz", c(12, 0, 0, 0)),
    list("odgi-DRB1-3123/DRB1-3123.gfa", "odgi-DRB1-3123/pansn_renamed_2026/DRB1-3123.fa.gz",
         c(0, 0, 12, 12))
  )
  for (case in cases) {
    result <- audit_graph(shared_data(case[[1]]), shared_data(case[[2]]),
                          statistics = "comprehensive", threads = 2)
    expect_identical(result$state, "completed")
    expect_identical(unname(unlist(result$summary)), case[[3]], info = case[[1]])
    out <- as.data.frame(result)
    same <- out[out$status == "IDENTICAL", ]
    expect_identical(same$graph_sha256, same$source_sha256)
    expect_identical(same$graph_blake3, same$source_blake3)
    expect_identical(result$diagnostics, list())
  }
  lpa <- as.data.frame(audit_graph(shared_data("odgi-LPA/LPA.gfa"),
                                   shared_data("odgi-LPA/LPA.fa.gz")))
  first <- lpa[lpa$identifier == "chm13__LPA__tig00000001", ]
  expect_identical(first$source_sha256,
                   "bd04dddcc78ab1fad4da08f448a5ef7274007c84d2f78d3479632f0b6b4c4b81")
  expect_identical(first$source_blake3,
                   "2047d1653fd7421462a568574f1aa4056b03934dbf688a4d89f05d8acdf936f0")
  expect_identical(lpa$status[lpa$identifier == "chm1__LPA__tig00000003"], "MISSING_PATH")
  drb <- audit_graph(shared_data("odgi-DRB1-3123/DRB1-3123.gfa"),
                     shared_data("odgi-DRB1-3123/DRB1-3123.fa.gz"))
  expect_identical(drb$native_provenance$fasta_compressions, "gzip")
  expect_identical(drb$native_provenance$path_records, 12)
})
