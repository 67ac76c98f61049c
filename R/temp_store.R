#' Check that temporary files work in a directory
#'
#' An audit keeps segment sequences and step lists in temporary spool files in
#' its `temp_dir`. This creates such a file in `dir`, writes two records, reads
#' them back from two threads at once, and destroys the file again.
#'
#' @param dir The directory to test.
#' @return A list with `path`, the full path of the file that was created, and
#'   `cleaned`, `TRUE` when that file no longer exists afterwards. An error is
#'   raised when no file can be created in `dir` (for example when it does not
#'   exist or is not a directory) or a record reads back differently.
#' @examples
#' check_temp_store()
#' @export
check_temp_store <- function(dir = tempdir()) {
  check_string(dir)
  .Call(`_loomwiseAudit_spool_test`, dir)
}
