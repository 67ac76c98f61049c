# The tab-separated tables that list inputs, sample sheets and job tables alike: a header line,
# then one row a line, every cell text. A table names its columns; a column it does not know is
# refused rather than ignored (a `hap` column would otherwise leave every haplotype out), and a
# missing one is reported with the columns that were found (a header written with spaces instead
# of tabs is one column).

# The table in `path` as a data frame of texts, its relative paths (in `path_columns`) taken
# relative to the table's folder. `what` names the table in messages ("sample sheet").
read_input_table <- function(path, what, columns, required, path_columns = character()) {
  check_string(path, "path")
  if (!file.exists(path) || dir.exists(path)) {
    loomwise_abort("{what} not found: {.file {path}}", "input")
  }
  table <- tryCatch(
    utils::read.delim(path, colClasses = "character", na.strings = character(), quote = "",
                      comment.char = "", check.names = FALSE),
    error = function(e) {
      reason <- conditionMessage(e)
      loomwise_abort("Cannot read {what} {.file {path}}: {reason}", "input")
    })
  check_table_columns(table, cli::format_inline("{what} {.file {path}}"), columns, required)
  base <- dirname(normalizePath(path))
  for (column in intersect(path_columns, names(table))) {
    table[[column]] <- relative_to(table[[column]], base)
  }
  table
}

# The columns of a table (read from a file, or a data frame given in R): every one of `required`,
# and none that is not among `columns`.
check_table_columns <- function(table, what, columns, required) {
  found <- names(table)
  spaced <- if (any(grepl(" ", found, fixed = TRUE))) {
    c(i = "Columns are separated by tabs, not spaces.")
  }
  absent <- setdiff(required, found)
  if (length(absent)) {
    loomwise_abort(c("{what} has no {.field {absent}} column{?s}.",
                     i = "Its columns are {.val {found}}.", spaced), "input")
  }
  unknown <- setdiff(found, columns)
  if (length(unknown)) {
    near <- nearest_name(unknown[1], columns)
    loomwise_abort(c("{what} has the unknown column{?s} {.val {unknown}}.",
                     i = "Its columns can be {.val {columns}}.",
                     if (!is.null(near)) c(i = "Did you mean {.val {near}}?"), spaced), "input")
  }
  invisible(table)
}

# A table's relative paths, relative to `base` (its folder); absolute ones, and empty cells (no
# path), as they are.
relative_to <- function(paths, base) {
  ifelse(is_absolute_path(paths) | !nzchar(paths), paths, file.path(base, paths))
}

is_absolute_path <- function(path) grepl("^(/|~|[A-Za-z]:[/\\\\]|\\\\\\\\)", path)

# The one of `names` that `given` is most likely a misspelling of, or NULL: a difference of at
# most two edits (case aside), or one being the start of the other.
nearest_name <- function(given, names) {
  distance <- utils::adist(tolower(given), tolower(names))[1, ]
  prefix <- startsWith(names, given) | startsWith(given, names)
  close <- which(distance <= 2L | (prefix & nchar(given) >= 3L))
  if (!length(close)) return(NULL)
  names[close[order(distance[close])][1]]
}
