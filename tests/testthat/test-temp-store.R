test_that("the temporary store round-trips and leaves nothing behind", {
  dir <- tempfile("store")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  result <- check_temp_store(dir)
  expect_named(result, c("path", "cleaned"))
  expect_true(result$cleaned)
  expect_identical(normalizePath(dirname(result$path)), normalizePath(dir))
  expect_match(basename(result$path), "^loomwiseAudit-[0-9a-f]{32}\\.tmp$")
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0)
  direct <- .Call(loomwiseAudit:::`_loomwiseAudit_spool_test`, dir)
  expect_true(direct$cleaned)
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0)
})

test_that("an unusable directory is an error that names it", {
  dir <- tempfile("store")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  missing <- file.path(dir, "absent")
  expect_error(check_temp_store(missing),
               paste0("TEMP_STORE directory is unavailable: ", missing), fixed = TRUE)
  plain <- file.path(dir, "plain.txt")
  writeLines("x", plain)
  expect_error(check_temp_store(plain),
               paste0("TEMP_STORE directory is unavailable: ", plain), fixed = TRUE)
  expect_identical(list.files(dir), "plain.txt")
  expect_error(check_temp_store(NA_character_), "`dir` must be a single non-NA string")
})
