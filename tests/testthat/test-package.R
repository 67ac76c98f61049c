test_that("the shared library loads with dynamic symbol lookup off", {
  dll <- getLoadedDLLs()[["loomwiseAudit"]]
  expect_false(is.null(dll))
  expect_false(unclass(dll)[["dynamicLookup"]])
})
