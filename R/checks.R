# Argument checks shared by the exported functions. Each stops with a message that names the
# argument and says what was expected.

check_string <- function(x, arg = deparse(substitute(x))) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be a single non-NA string.", arg), call. = FALSE)
  }
  invisible(x)
}

check_count <- function(x, arg = deparse(substitute(x)), min = 0) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be a single number.", arg), call. = FALSE)
  }
  if (!is.finite(x) || x < min || x >= 2^64) {
    stop(sprintf("`%s` must be a finite number of at least %s (got %s).", arg,
                 format(min, scientific = FALSE), format(x)), call. = FALSE)
  }
  invisible(x)
}

check_flag <- function(x, arg = deparse(substitute(x))) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE.", arg), call. = FALSE)
  }
  invisible(x)
}
