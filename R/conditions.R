# The package's errors are conditions of class "loomwise_error" and one of the classes below, so
# that a caller (a pipeline, a test) can catch them by what went wrong rather than by wording:
#   loomwise_error_argument  an argument of the call is unusable (a type, a range, a choice);
#   loomwise_error_input     an input is missing, unreadable or malformed (a GFA, a FASTA, a sheet
#                            or job table, an index) before the engine could judge it;
#   loomwise_error_output    an output cannot be written (its folder, a name taken, a format);
#   loomwise_error_run       the run itself failed (temporary folder, memory, a cluster job).
# An audit's verdict on its inputs is never an error: it is the result, with its diagnostics.
error_classes <- c("argument", "input", "output", "run")

# Signals one of those errors. `message` is a cli message (a character vector whose names are
# cli's bullets), so values go in through cli's own interpolation, `{.file {path}}` or
# `{.val {x}}`, and never pasted into the text: a brace in a file name is then text, not code.
# `subclass` goes before the classes, for a condition that code of this package catches by name.
loomwise_abort <- function(message, class, ..., subclass = NULL, call = rlang::caller_env(),
                           .envir = parent.frame()) {
  stopifnot(class %in% error_classes)
  cli::cli_abort(message, class = c(subclass, paste0("loomwise_error_", class), "loomwise_error"),
                 ..., call = call, .envir = .envir)
}

# A condition's text as one line: its message, then its bullets, without the line breaks that
# cli puts in for the console's width. A job's error is a cell of a table and a line of a log.
condition_text <- function(e) {
  if (inherits(e, "loomwise_error")) {
    bullets <- if (is.character(e$body)) e$body
    return(cli::ansi_strip(paste(c(e$message, bullets), collapse = " ")))
  }
  # Another package's cli message: its bullets' marks ("i", "x", "!" and the like) dropped.
  text <- gsub("\n[ix!*v>] ", "\n", trimws(conditionMessage(e)))
  gsub("\\s*\n\\s*", " ", text)
}
