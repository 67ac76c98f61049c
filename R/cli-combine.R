# The command line's gathering of graphs audited apart (--combine): the JSON results of one
# graph each, read and combined as combine_audits() does, with the status, outputs and summary
# of --jobs.
cli_combine <- function(o, files) {
  if (!is.null(o$jobs) || !is.null(o$gfa) || !is.null(o$sheet)) {
    cli_usage_error("--combine takes the JSON results of audits as its arguments; ",
                    "give no --jobs, --gfa or --sheet with it")
  }
  if (!is.null(o$workers) || !is.null(o$plan) || !is.null(o$template) || !is.null(o$resources)) {
    cli_usage_error("--workers, --plan, --template and --resources are for --jobs")
  }
  if (!length(files)) {
    cli_usage_error("--combine needs the JSON results to combine (FILE.json ...)")
  }
  cli_audits_end(combine_audits(files, complete = isTRUE(o$complete)), o)
}
