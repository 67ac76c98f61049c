# Argument checks shared by the exported functions and the command line. Each stops with a message
# that names the argument and says what was expected. `arg` is the argument's name: an R
# argument's is shown as `name`, a command-line option's (which begins with "-") as it is.
# `call` is the function whose argument it is, for the error to name.

arg_label <- function(arg) if (startsWith(arg, "-")) arg else paste0("`", arg, "`")

check_string <- function(x, arg = deparse(substitute(x)), call = rlang::caller_env()) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    name <- arg_label(arg)
    loomwise_abort("{name} must be a single non-NA string.", "argument", call = call)
  }
  invisible(x)
}

# A number of at least `min` and at most `max` (below 2^64 either way); a whole number when
# `whole`. The command line gives its texts through cli_number() first.
check_count <- function(x, arg = deparse(substitute(x)), min = 0, max = Inf, whole = FALSE, call = rlang::caller_env()) {
  name <- arg_label(arg)
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    if (is.character(x) && length(x) == 1L) {
      loomwise_abort("{name} must be a single number (got {.val {x}}).", "argument", call = call)
    }
    loomwise_abort("{name} must be a single number.", "argument", call = call)
  }
  got <- format(x, scientific = FALSE)
  if (!below_2_64(x) || x < min) {
    low <- format(min, scientific = FALSE)
    loomwise_abort("{name} must be a finite number of at least {low} (got {got}).", "argument", call = call)
  }
  if (whole && x != trunc(x)) {
    loomwise_abort("{name} must be a whole number (got {got}).", "argument", call = call)
  }
  if (x > max) {
    high <- format(max, scientific = FALSE)
    loomwise_abort("{name} must be at most {high} (got {got}).", "argument", call = call)
  }
  invisible(x)
}

check_flag <- function(x, arg = deparse(substitute(x)), call = rlang::caller_env()) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    name <- arg_label(arg)
    loomwise_abort("{name} must be TRUE or FALSE.", "argument", call = call)
  }
  invisible(x)
}

# One of `choices`, exactly: a misspelt or abbreviated value is refused with the values allowed.
check_choice <- function(x, choices, arg = deparse(substitute(x)), call = rlang::caller_env()) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    name <- arg_label(arg)
    got <- if (length(x) == 1L) sprintf(" (got %s)", encodeString(as.character(x), quote = "\""))
    case <- if (length(x) == 1L && !is.na(x) && tolower(x) %in% choices) {
      "; the values are written in lower case"
    }
    allowed <- choices
    loomwise_abort("{name} must be {.or {.val {allowed}}}{got}{case}.", "argument", call = call)
  }
  invisible(x)
}

# An existing folder, for temporary files.
check_temp_dir <- function(dir, arg = deparse(substitute(dir)), call = rlang::caller_env()) {
  check_string(dir, arg, call = call)
  if (!dir.exists(dir)) {
    name <- arg_label(arg)
    loomwise_abort("{name} is not an existing folder: {.file {dir}}", "argument", call = call)
  }
  invisible(dir)
}

# A command-line text as a number when it is written as one ("8", "1e7", "-1"); other texts are
# returned as they are, for check_count() to refuse with the text.
cli_number <- function(text) {
  if (!grepl("^-?[0-9]+(\\.[0-9]*)?([eE]\\+?[0-9]+)?$", text)) return(text)
  as.numeric(text)
}

# Whether a number fits the engine's counts and sizes (64 bits, unsigned): finite and below 2^64.
below_2_64 <- function(x) is.finite(x) && x < 2^64

# The binary suffixes of a size, every one the next power of 1024.
size_units <- c(K = 2^10, M = 2^20, G = 2^30, T = 2^40)

# Bytes from a number, or from a text of bytes or of a number with a binary K, M, G or T suffix
# ("512M", "1.5G", "8G", "1T"); NA for a text that is no size. A number is returned as it is.
parse_size <- function(x) {
  if (is.numeric(x)) return(x)
  if (!is.character(x) || length(x) != 1L || is.na(x)) return(NA_real_)
  parts <- regmatches(x, regexec("^([0-9]+(\\.[0-9]+)?)([KkMmGgTt]?)$", x))[[1]]
  if (!length(parts)) return(NA_real_)
  scale <- size_units[toupper(parts[4])]
  unname(floor(as.numeric(parts[2]) * if (is.na(scale)) 1 else scale))
}

# A size argument as bytes: a number or a text that parse_size() reads, below 2^64.
check_size <- function(x, arg = deparse(substitute(x)), call = rlang::caller_env()) {
  bytes <- parse_size(x)
  if (length(bytes) != 1L || is.na(bytes) || !below_2_64(bytes) || bytes < 0) {
    name <- arg_label(arg)
    got <- if (length(x) == 1L) sprintf(" (got %s)", deparse(x)) else ""
    loomwise_abort(paste("{name} must be bytes below 2^64, or a number with a K, M, G or T",
                         "suffix such as \"8G\"{got}."), "argument", call = call)
  }
  bytes
}

# Bytes as the shortest text parse_size() reads back to them: 2^30 is "1G".
size_text <- function(bytes) {
  units <- rev(size_units)
  whole <- units[bytes >= units & bytes %% units == 0]
  if (!length(whole)) return(format(bytes, scientific = FALSE))
  paste0(format(bytes / whole[[1]], scientific = FALSE), names(whole)[1])
}

# The names the engine gives the request's enumerated fields: "mode" (of a source),
# "statistics" and "scope", each with its default first.
engine_names <- function(field) .Call(`_loomwiseAudit_request_names`)[[field]]

# Which texts can be PanSN samples or haplotypes, by the engine's rule.
pansn_fields <- function(x) .Call(`_loomwiseAudit_pansn_fields`, as.character(x))
