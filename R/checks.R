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
  if (!below_2_64(x) || x < min) {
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

# Whether a number fits the engine's counts and sizes (64 bits, unsigned): finite and below 2^64.
below_2_64 <- function(x) is.finite(x) && x < 2^64

# Bytes from a number, or from a text of bytes or of a number with a binary K, M or G suffix
# ("512M", "1.5G", "8G"); NA for a text that is no size. A number is returned as it is.
parse_size <- function(x) {
  if (is.numeric(x)) return(x)
  if (!is.character(x) || length(x) != 1L || is.na(x)) return(NA_real_)
  parts <- regmatches(x, regexec("^([0-9]+(\\.[0-9]+)?)([KkMmGg]?)$", x))[[1]]
  if (!length(parts)) return(NA_real_)
  scale <- c(k = 2^10, m = 2^20, g = 2^30)[tolower(parts[4])]
  unname(floor(as.numeric(parts[2]) * if (is.na(scale)) 1 else scale))
}

# A size argument as bytes: a number or a text that parse_size() reads, below 2^64. `name` is
# how the message names the argument; the command line gives its option's.
check_size <- function(x, arg = deparse(substitute(x)), name = sprintf("`%s`", arg)) {
  bytes <- parse_size(x)
  if (length(bytes) != 1L || is.na(bytes) || !below_2_64(bytes) || bytes < 0) {
    got <- if (length(x) == 1L) sprintf(" (got %s)", deparse(x)) else ""
    stop(sprintf(paste("%s must be bytes below 2^64, or a number with a K, M or G suffix such",
                       "as \"8G\"%s."), name, got), call. = FALSE)
  }
  bytes
}

# Bytes as the shortest text parse_size() reads back to them: 2^30 is "1G".
size_text <- function(bytes) {
  units <- c(G = 2^30, M = 2^20, K = 2^10)
  whole <- units[bytes >= units & bytes %% units == 0]
  if (!length(whole)) return(format(bytes, scientific = FALSE))
  paste0(format(bytes / whole[[1]], scientific = FALSE), names(whole)[1])
}
