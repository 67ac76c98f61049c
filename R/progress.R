# The progress bar of audit_graph(): one cli bar per stage, fed by the counters the engine
# publishes. The engine calls `update` from its poll, on R's main thread, at most five times a
# second, as update(stage, done, total) (`total` 0 when unknown). It calls it in a top-level
# context of its own, where no exit handler of the caller's frame can be set, so the bars do not
# close with that frame: the caller runs `done` on exit, which clears the bar's line before
# anything else is printed, whether the audit returned, failed or was interrupted. A bar only
# shows once its stage has run for a couple of seconds (cli's `cli.progress_show_after`), so short
# audits stay silent.
progress_reporter <- function() {
  envir <- environment()
  state <- new.env(parent = emptyenv())
  state$stage <- ""
  state$id <- NULL
  labels <- c(sources = "Indexing sources", graph = "Reading graph",
              sources_graph = "Reading sources and graph", audit = "Auditing")
  close <- function() {
    if (!is.null(state$id)) cli::cli_progress_done(id = state$id, .envir = envir)
    state$id <- NULL
  }
  update <- function(stage, done, total) {
    # An error here must not end the audit: the engine takes a failed call for an interrupt.
    tryCatch({
      if (!identical(stage, state$stage)) {
        close()
        state$stage <- stage
        state$id <- cli::cli_progress_bar(
          name = labels[[stage]], total = if (total > 0) total else NA,
          format = progress_format(stage, total > 0), clear = TRUE, .auto_close = FALSE,
          .envir = envir
        )
      }
      cli::cli_progress_update(set = done, id = state$id, .envir = envir)
    }, error = function(e) NULL)
    invisible(NULL)
  }
  done <- function() {
    tryCatch(close(), error = function(e) NULL)
    invisible(NULL)
  }
  list(update = update, done = done)
}

# Bytes for the reading stages, bases for the audit.
progress_format <- function(stage, known_total) {
  if (stage == "audit") {
    return(paste("{cli::pb_name} {cli::pb_bar} {cli::pb_percent} |",
                 "{format_bases(cli::pb_rate_raw)}/s | ETA {cli::pb_eta}"))
  }
  if (known_total) {
    paste("{cli::pb_name} {cli::pb_bar} {cli::pb_percent} | {cli::pb_rate_bytes} |",
          "ETA {cli::pb_eta}")
  } else {
    "{cli::pb_name} {cli::pb_spin} {cli::pb_current_bytes} read | {cli::pb_rate_bytes}"
  }
}

format_bases <- function(n) {
  if (!is.finite(n)) return("? bp")
  units <- c("bp", "kbp", "Mbp", "Gbp")
  k <- min(length(units), max(1, floor(log10(max(n, 1)) / 3) + 1))
  sprintf("%.1f %s", n / 1000^(k - 1), units[[k]])
}
