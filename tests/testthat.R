library(testthat)
library(loomwiseAudit)

test_check("loomwiseAudit")
