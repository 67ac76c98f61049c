#' Check that temporary files work in a directory
#'
#' An audit keeps segment sequences and step lists in temporary spool files in
#' its `temp_dir`. This creates such a file in `dir`, writes two records, reads
#' them back from two threads at once, and destroys the file again.
#'
#' @param dir The directory to test.
#' @return A list with `path`, the full path of the file that was created, and
#'   `cleaned`, `TRUE` when that file no longer exists afterwards. An error of
#'   class `loomwise_error_run` (see [audit_graph()]) is raised when no file can
#'   be created in `dir` (for example when it does not exist or is not a
#'   directory) or a record reads back differently.
#' @examples
#' check_temp_store()
#' @export
check_temp_store <- function(dir = tempdir()) {
  call <- rlang::current_env()
  check_string(dir)
  # The engine's message names the store and the reason ("TEMP_STORE <dir>: ..."); it is kept
  # whole, with the class that says the run, not an argument, failed.
  tryCatch(.Call(`_loomwiseAudit_spool_test`, dir), error = function(e) {
    reason <- conditionMessage(e)
    loomwise_abort("{reason}", "run", call = call)
  })
}
