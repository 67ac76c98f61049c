# Written results read back with the column types of the outcomes table.

outcome_types <- function() {
  vapply(loomwiseAudit:::empty_outcomes(), function(column) class(column)[1], character(1))
}

read_outcomes_tsv <- function(path) {
  utils::read.delim(path, colClasses = unname(outcome_types()), na.strings = "NA",
                    quote = "", comment.char = "")
}

# JSON has no column types: all-null columns come back logical, whole numbers integer.
with_outcome_types <- function(table) {
  types <- outcome_types()
  table <- table[names(types)]
  for (name in names(types)) table[[name]] <- methods::as(table[[name]], types[[name]])
  table
}
