# The help pages a user reads to understand a result.

test_that("the outcomes help page describes every outcome column, in order", {
  rd <- tools::Rd_db("loomwiseAudit")[["loomwise_outcomes.Rd"]]
  skip_if(is.null(rd), "help pages not installed")
  text <- paste(as.character(rd), collapse = "")
  items <- regmatches(text, gregexpr("\\\\item\\{[0-9]+\\. \\\\code\\{[a-z0-9_]+\\}\\}", text))[[1]]
  documented <- sub("^.*\\\\code\\{([a-z0-9_]+)\\}\\}$", "\\1", items)
  numbers <- as.integer(sub("^\\\\item\\{([0-9]+)\\..*$", "\\1", items))
  expect_identical(documented, names(loomwiseAudit:::empty_outcomes()))
  expect_identical(numbers, seq_along(documented))
  expect_identical(documented, names(as.data.frame(audit_graph(extdata("example.gfa"),
                                                               example_sources()))))
})

test_that("print, summary and plot have help pages", {
  db <- tools::Rd_db("loomwiseAudit")
  skip_if(!length(db), "help pages not installed")
  text <- paste(unlist(lapply(db, as.character)), collapse = "")
  aliases <- sub("^\\\\alias\\{(.*)\\}$", "\\1",
                 regmatches(text, gregexpr("\\\\alias\\{[^}]*\\}", text))[[1]])
  expect_true(all(c("print.loomwise_audit", "summary.loomwise_audit",
                    "plot.loomwise_audit", "loomwise_outcomes") %in% aliases))
})
