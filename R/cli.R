#' The command line
#'
#' `run_cli()` is what the `loomwise-audit` executable runs (it is installed in
#' the package's `exec` folder; see the README for putting it on `PATH`). It
#' audits one graph and returns the exit status a pipeline acts on:
#' \describe{
#'   \item{0}{every identifier is `IDENTICAL`;}
#'   \item{1}{the audit completed with a `DIVERGENT`, `MISSING_PATH` or
#'     `MISSING_SOURCE` identifier;}
#'   \item{2}{the result is invalid (its diagnostics go to standard error, one
#'     a line);}
#'   \item{3}{bad arguments or an operational failure (a one-line reason on
#'     standard error), such as an output that cannot be written whole, or a
#'     run that failed: a diagnostic of category `operational` or `internal`
#'     (`TEMP_STORE`, `OUT_OF_MEMORY`, `AUDIT_FAILED`, `INTERNAL_ERROR`);}
#'   \item{130}{interrupted (`SIGINT`), at any stage: while R starts, while the
#'     audit runs, while the outputs are written; no temporary file is left.
#'     An interrupt counts even when the command was started with interrupts
#'     ignored, as a script starts a background job (`cmd &`):
#'     `kill -INT $!` ends it as an interrupt at a terminal would. (Only one
#'     sent within the first milliseconds, before the command has set
#'     interrupts to their default, is ignored as its caller asked.) `SIGTERM`
#'     and `SIGHUP` end it as they end any program (a shell reports 143 and
#'     129), also leaving no temporary file.}
#' }
#' The output files (`--tsv`, `--json`, and `--differences`, `--vcf`, `--bed`
#' and `--paf`, which write what [write_differences()] writes) are checked
#' before the audit starts:
#' each must be absent or a regular file (a symbolic link to one is written
#' through) in a folder that can be written to. They are written only when the
#' status is 0 or 1: a run that ends with 2, 3 or 130 leaves an existing
#' output as it was and writes nothing to standard output, so that nothing
#' there looks like a result (the diagnostics of an invalid input go to
#' standard error; [write_audit()] writes them from R). An output file is
#' replaced whole, as [write_audit()] replaces it: it keeps its permissions,
#' and another hard link to the old file keeps the old text. A reader of
#' standard output that stops early (`| head`) ends the writing without a
#' message; the status is then the audit's (0 for `--help` and `--version`).
#' With `--jobs` and `--workers`, the background R sessions end with the
#' command, however it ends: each watches the command's process and ends
#' itself when that process is gone. `--gfa` also reads a pipe: `--gfa -` (standard
#' input, as `/dev/stdin`) or `--gfa <(zcat graph.gfa.gz)`. A misspelt option is
#' refused with the option it most likely means (`--thread`: did you mean
#' `--threads`?); `-t` is `--threads`.
#' The summary goes to standard error, so standard output is free for
#' `--tsv -` or `--json -`. With `--scope graph` only what the graph embeds
#' counts (see [audit_graph()]). `loomwise-audit --index FASTA...` writes the
#' missing faidx indexes (see [index_fasta()]) and returns 0, or 3 when a file
#' could not be indexed. `loomwise-audit --combine FILE.json ...` gathers the
#' `--json` results of graphs audited apart with `--scope graph` (one task per
#' graph in a pipeline) into the summary, outputs and exit status that `--jobs`
#' gives for them (see [combine_audits()]; `--complete` says the results are the
#' whole set). `--multiqc FILE` writes MultiQC custom content (see
#' [write_audit()]). Run `loomwise-audit --help` for the options.
#'
#' @param args Command-line arguments, as from
#'   `commandArgs(trailingOnly = TRUE)`.
#' @return The exit status, an integer.
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' run_cli(c("--gfa", file.path(dir, "example.gfa"), file.path(dir, "example_A.fa"),
#'           "--quiet"))
#' @export
run_cli <- function(args = commandArgs(trailingOnly = TRUE)) {
  # A message's bullets become plain sentences of its one line (condition_text()).
  old <- options(cli.unicode = FALSE)
  on.exit(options(old))
  tryCatch({
    cli_follow_owner()
    cli_main(args)
  },
           cli_usage = function(e) cli_fail(e),
           interrupt = function(e) {
             cli_say("interrupted")
             exit_status("interrupted")
           },
           error = function(e) cli_fail(e))
}

cli_name <- "loomwise-audit"

# The exit statuses, by how a run ended, and what --help says of each. Every status the command
# returns comes from here.
exit_statuses <- data.frame(
  end = c("identical", "differences", "invalid", "failure", "interrupted"),
  status = c(0L, 1L, 2L, 3L, 130L),
  words = c("all identical", "differences found", "invalid input", "bad arguments or failure",
            "interrupted"),
  stringsAsFactors = FALSE)

exit_status <- function(end) exit_statuses$status[match(end, exit_statuses$end)]

# The status of a completed audit of one graph (a loomwise_audit) or of many (loomwise_audits):
# a run that failed (a job that failed, or an invalid result whose run broke rather than its
# input) 3, an invalid input 2; when every audit completed, 0 only if every identifier is
# IDENTICAL (across graphs, so that a per-chromosome pangenome audited against whole-genome
# assemblies can pass), else 1.
cli_status <- function(result) {
  many <- inherits(result, "loomwise_audits")
  results <- if (many) result$results else list(result)
  verdicts <- if (many) result$combined$status else result$outcomes$status
  done <- vapply(results, completed_audit, logical(1))
  broke <- vapply(results, function(r) {
    is.null(r) || (!completed_audit(r) && run_failed(diagnostics(r)))
  }, logical(1))
  exit_status(if (any(broke)) "failure" else if (!all(done)) "invalid"
              else if (all(verdicts == "IDENTICAL")) "identical" else "differences")
}

# The executable's shell, which passes signals on to this session, names itself in
# LOOMWISE_AUDIT_OWNER: should it be killed (SIGKILL, which it cannot pass on), the session ends
# too rather than run on unseen, holding the caller's output. Its own children are not told.
cli_follow_owner <- function() {
  owner <- Sys.getenv("LOOMWISE_AUDIT_OWNER")
  Sys.unsetenv("LOOMWISE_AUDIT_OWNER")
  if (grepl("^[0-9]+$", owner)) end_with_owner(as.integer(owner))
}

cli_say <- function(...) cat(cli_name, ": ", ..., "\n", sep = "", file = stderr())

# The reason a run failed, on one line (condition_text()).
cli_fail <- function(e) {
  cli_say(condition_text(e))
  exit_status("failure")
}

cli_usage_error <- function(...) {
  stop(structure(class = c("cli_usage", "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

cli_parser <- function() {
  opt <- optparse::make_option
  # The defaults are audit_graph()'s own, shown in the command line's words.
  default <- function(name) eval(formals(audit_graph)[[name]])[1]
  optparse::OptionParser(
    usage = paste0("%prog --gfa FILE [options] [FASTA ...]\n",
                   "       %prog --jobs FILE [options]\n",
                   "       %prog --combine [options] FILE.json ...\n",
                   "       %prog --index FASTA ..."),
    prog = cli_name,
    description = paste(
      "Audits a GFA 1.x pangenome graph against the FASTA assemblies it was built from.",
      "FASTA files given as arguments keep their record names; a sample sheet (--sheet) names",
      "them by PanSN sample and haplotype or by prefix.",
      paste(strwrap(paste0("Exit status: ", paste(exit_statuses$status, exit_statuses$words,
                                                  collapse = ", "), "."), width = 90),
            collapse = "\n"),
      "Outputs (--tsv, --json, --multiqc, --differences, --vcf, --bed, --paf) are written only",
      "by a run that ends with 0 or 1: after 2, 3 or 130 an existing output is as it was and",
      "standard output is empty. An output file is replaced whole once complete, keeping its",
      "permissions; another hard link to the old file keeps the old text.", sep = "\n"),
    option_list = c(list(
      opt("--gfa", metavar = "FILE",
          help = "Graph to audit (plain or gzip); - is standard input."),
      opt("--sheet", metavar = "FILE",
          help = "Tab-separated sample sheet: path, mode, sample, haplotype, prefix."),
      opt("--jobs", metavar = "FILE",
          help = "Tab-separated job table with columns gfa and sheet: audits many graphs."),
      opt("--combine", action = "store_true", default = FALSE,
          help = paste("Combine the JSON results given as arguments, each of one graph audited",
                       "with --scope graph and --json (one task per graph), into the verdict,",
                       "tables and status that --jobs gives for those graphs.")),
      opt("--complete", action = "store_true", default = FALSE,
          help = paste("With --combine: the results are the whole set of graphs, so a source",
                       "record that none embeds is MISSING_PATH, as with --jobs. Without it such",
                       "records are listed as not in these graphs and are no failure.")),
      opt("--workers", metavar = "N",
          help = "Run the --jobs in N background R sessions at once (--plan multisession)."),
      opt("--plan", metavar = "NAME",
          help = paste("Where the --jobs run: sequential, multisession (--workers sessions,",
                       "default 2) or slurm (each graph a SLURM batch job) [default:",
                       "multisession with --workers, else sequential].")),
      opt("--template", metavar = "FILE",
          help = "Batch script template of --plan slurm [default: the package's own]."),
      opt("--resources", metavar = "LIST",
          help = paste("Resources of each --plan slurm job, e.g.",
                       "ncpus=8,memory=32G,walltime=04:00:00 (also partition=NAME); memory in",
                       "megabytes unless suffixed K, M, G or T, walltime in SLURM's forms",
                       "(MM, HH:MM:SS, D-HH:MM:SS) [default: ncpus=1, the cluster's",
                       "defaults].")),
      opt("--statistics", metavar = "LEVEL", default = default("statistics"),
          help = paste(paste(engine_names("statistics"), collapse = " or "),
                       "[default %default].")),
      opt(c("-t", "--threads"), metavar = "N", default = format(default("threads")),
          help = paste("Threads reading and comparing records; one more decompresses the",
                       "graph while it is read (as many for a BGZF graph) [default %default].")),
      opt("--memory", metavar = "SIZE", default = size_text(default("memory_bytes")),
          help = "Memory budget in bytes, or with a K, M, G or T suffix [default %default]."),
      opt("--max-cells", metavar = "N", dest = "max_cells",
          default = format(default("alignment_max_cells"), scientific = FALSE),
          help = "Cell limit of one alignment [default %default]."),
      opt("--temp-dir", metavar = "DIR", dest = "temp_dir",
          help = "Folder for temporary files [default: R's session folder]."),
      opt("--path-subranges", action = "store_true", default = FALSE, dest = "path_subranges",
          help = "Read P records named name[start-end] as fragments of name."),
      opt("--scope", metavar = "SCOPE", default = default("scope"),
          help = paste("sources: every source record must be embedded; graph: audit what the",
                       "graph embeds, other source records are no failure (one chromosome's",
                       "graph against whole-genome assemblies). --jobs always uses graph",
                       "[default %default].")),
      opt("--index", action = "store_true", default = FALSE,
          help = paste("Write the faidx index (.fai, and .gzi for BGZF) of each FASTA file",
                       "given, and exit; indexed sources are read at random.")),
      opt("--per-graph", action = "store_true", default = FALSE, dest = "per_graph",
          help = paste("With --jobs or --combine, --tsv writes every graph's outcomes, not the",
                       "combined table.")),
      opt("--tsv", metavar = "FILE",
          help = paste("Write the outcomes table (with --jobs or --combine the combined one); - is",
                       "standard output.")),
      opt("--json", metavar = "FILE", help = "Write the whole result; - is standard output."),
      opt("--multiqc", metavar = "FILE",
          help = paste("Write MultiQC custom content (FILE ends in _mqc.tsv or _mqc.json):",
                       "per graph the number of identifiers of each status and their bases,",
                       "shown as a bar graph; - is standard output (TSV).")),
      opt("--multiqc-identifiers", action = "store_true", default = FALSE,
          dest = "identifier_rows",
          help = "With --multiqc, one row per identifier of each graph instead of per graph."),
      opt("--progress", action = "store_true", default = FALSE,
          help = paste("Show a progress bar on standard error (with --jobs, one that moves as",
                       "each graph ends, by the graph's share of all the graphs' bytes).")),
      opt("--quiet", action = "store_true", default = FALSE,
          help = "Print no summary (failures and diagnostics still go to standard error)."),
      opt("--version", action = "store_true", default = FALSE,
          help = "Print the version and exit.")
    ), cli_difference_options()))
}

cli_main <- function(args) {
  if (!requireNamespace("optparse", quietly = TRUE)) {
    stop("the command line needs the optparse package", call. = FALSE)
  }
  parser <- cli_parser()
  args <- cli_prepare_args(args, parser)
  parsed <- tryCatch(
    optparse::parse_args(parser, args = args, positional_arguments = TRUE,
                         print_help_and_exit = FALSE),
    error = function(e) {
      cli_usage_error(sub("^Error in [^:]*:\\s*", "", conditionMessage(e)), " (see --help)")
    })
  o <- parsed$options
  fastas <- parsed$args
  if (isTRUE(o$help)) {
    return(cli_print(utils::capture.output(optparse::print_help(parser))))
  }
  if (isTRUE(o$version)) {
    return(cli_print(paste(cli_name, as.character(utils::packageVersion("loomwiseAudit")))))
  }
  if (isTRUE(o$index)) return(cli_index(fastas))
  settings <- list(
    statistics = o$statistics,
    threads = cli_number(o$threads),
    memory_bytes = o$memory,
    alignment_max_cells = cli_number(o$max_cells),
    temp_dir = cli_temp_dir(o$temp_dir),
    path_subranges = isTRUE(o$path_subranges),
    differences = !isTRUE(o$no_differences)
  )
  scope <- o$scope
  # The checks of audit_graph(), in the command line's words.
  settings$memory_bytes <- do.call(check_audit_settings,
                                   c(settings, list(scope = scope, names = cli_setting_names)))
  if (identical(o$tsv, "-") && identical(o$json, "-")) {
    cli_usage_error("--tsv and --json cannot both write to standard output")
  }
  cli_check_outputs(o)
  cli_check_differences(o)
  if (isTRUE(o$identifier_rows) && is.null(o$multiqc)) {
    cli_usage_error("--multiqc-identifiers is for --multiqc FILE")
  }
  if (isTRUE(o$combine)) return(cli_combine(o, fastas))
  if (isTRUE(o$complete)) cli_usage_error("--complete is for --combine")
  if (!is.null(o$jobs)) {
    if (!is.null(o$gfa) || !is.null(o$sheet) || length(fastas)) {
      cli_usage_error("--jobs takes its graphs and sheets from the job table; ",
                      "give no --gfa, --sheet or FASTA files with it")
    }
    return(cli_jobs(o, settings))
  }
  if (!is.null(o$workers) || !is.null(o$plan) || !is.null(o$template) || !is.null(o$resources)) {
    cli_usage_error("--workers, --plan, --template and --resources are for --jobs")
  }
  if (is.null(o$gfa)) cli_usage_error("--gfa FILE is required (see --help)")
  # As for --tsv -, a dash is standard input.
  gfa <- if (identical(o$gfa, "-")) "/dev/stdin" else o$gfa
  if (!length(fastas) && is.null(o$sheet)) {
    cli_usage_error("give FASTA files, --sheet FILE, or both")
  }
  sources <- NULL
  if (length(fastas)) sources <- fasta_source(fastas)
  if (!is.null(o$sheet)) {
    sheet <- read_source_sheet(o$sheet)
    # c() dispatches on its first argument: NULL would drop the class.
    sources <- if (is.null(sources)) sheet else c(sources, sheet)
  }
  cli_check_differences(o, length(sources))
  result <- do.call(audit_graph, c(list(gfa = gfa, sources = sources), settings,
                                   list(scope = scope, progress = isTRUE(o$progress))))
  status <- cli_status(result)
  staged <- cli_write(result, o, status)
  on.exit(for (f in staged) discard_file(f$staged))
  cli_report(result, o$quiet)
  cli_commit(staged)
  status
}

# Help and version on standard output. A reader that stops early (`| head -1`) wanted no more.
cli_print <- function(lines) {
  tryCatch(write_stdout(lines), loomwise_output_closed = function(e) invisible())
  exit_status("identical")
}

# How the command line names the settings of check_audit_settings(): by its options.
cli_setting_names <- list(threads = "--threads", memory_bytes = "--memory",
                          alignment_max_cells = "--max-cells", temp_dir = "--temp-dir",
                          statistics = "--statistics", scope = "--scope",
                          path_subranges = "--path-subranges", differences = "--no-differences")

# The folder of temporary files: --temp-dir, else R's session folder, made again if something
# (a cleaner of /tmp) removed it while R ran.
cli_temp_dir <- function(given, session = function() tempdir(check = TRUE)) {
  if (!is.null(given)) return(check_temp_dir(given, "--temp-dir"))
  gone <- tempdir()
  dir <- tryCatch(session(), error = function(e) gone)
  if (!dir.exists(dir)) {
    cli_usage_error("R's temporary folder ", gone, " is gone and cannot be made again; set ",
                    "TMPDIR to an existing folder that can be written to, or give --temp-dir DIR")
  }
  dir
}

# The outputs of a run that completed (status 0 or 1). A run that failed or whose input is
# invalid writes none: an existing file stays as it was and standard output stays empty, so that
# nothing looks like a result (the diagnostics are on standard error). Standard output is
# written here; files are only staged (written beside their targets), for cli_commit() to put
# in place together at the very end. A reader of standard output that stops early (`| head`)
# wanted no more: the rest is dropped without a word and the status stays the audit's.
cli_write <- function(result, o, status) {
  if (!status %in% exit_status(c("identical", "differences"))) return(list())
  outputs <- Filter(Negate(is.null), list(tsv = o$tsv, json = o$json, multiqc = o$multiqc))
  text <- function(format) {
    switch(format, json = audit_json(result),
           tsv = audit_tsv(result, table = if (isTRUE(o$per_graph)) "outcomes" else "combined"),
           multiqc = multiqc_text(result, o$multiqc, identifiers = isTRUE(o$identifier_rows)))
  }
  texts <- c(lapply(names(outputs), function(format) {
    list(path = outputs[[format]], text = function() text(format))
  }), cli_difference_texts(result, o))
  staged <- list()
  done <- FALSE
  on.exit(if (!done) for (f in staged) discard_file(f$staged))
  lines_of <- function(t) if (is.function(t$text)) t$text() else t$text
  for (t in Filter(function(t) !identical(t$path, "-"), texts)) {
    target <- output_target(t$path)
    staged[[length(staged) + 1L]] <- list(target = target, staged = stage_file(target, lines_of(t)))
  }
  for (t in Filter(function(t) identical(t$path, "-"), texts)) {
    tryCatch(write_stdout(lines_of(t)), loomwise_output_closed = function(e) invisible())
  }
  done <- TRUE
  staged
}

# The last step of a run: an interrupt that came while native code ran (writing, say) ends it
# here with 130, the outputs not in place; else every staged file takes its target's place.
cli_commit <- function(staged) {
  .Call(`_loomwiseAudit_poll_interrupt`)
  for (f in staged) commit_file(f$staged, f$target)
  invisible()
}

# Output files are checked before the audit, which may take hours, rather than after it.
cli_check_outputs <- function(o) {
  files <- Filter(function(p) !is.null(p) && !identical(p, "-"), list(o$tsv, o$json))
  for (path in files) output_target(path)
  if (!is.null(o$multiqc) && !identical(o$multiqc, "-")) {
    if (is.na(multiqc_format(o$multiqc))) {
      cli_usage_error("--multiqc FILE must end in _mqc.tsv or _mqc.json for MultiQC to find it ",
                      "(got '", o$multiqc, "')")
    }
    output_target(o$multiqc)
  }
  if (length(files) == 2L && identical(normalizePath(files[[1]], mustWork = FALSE),
                                       normalizePath(files[[2]], mustWork = FALSE))) {
    cli_usage_error("--tsv and --json name the same file: ", files[[1]])
  }
}

# Before parsing: an unknown option is refused with the option it most likely misspells (the
# parser would say only that there is no such option), an option given twice is an error (the
# parser would keep one silently), and a value that begins with a dash (--threads -1) is the
# option's value, not another option.
cli_prepare_args <- function(args, parser) {
  flags <- vapply(parser@options, function(opt) opt@long_flag, character(1))
  shorts <- vapply(parser@options, function(opt) opt@short_flag %||% NA_character_, character(1))
  takes_value <- vapply(parser@options, function(opt) opt@action == "store", logical(1))
  end <- match("--", args, nomatch = length(args) + 1L)
  head <- args[seq_len(end - 1L)]
  given <- sub("=.*$", "", head[startsWith(head, "--")])
  unknown <- setdiff(given, c(flags, "--"))
  if (length(unknown)) {
    near <- nearest_name(unknown[1], flags)
    cli_usage_error("no such option: ", unknown[1],
                    if (!is.null(near)) paste0("; did you mean ", near, "?") else " (see --help)")
  }
  # An option by its short flag (-t) is the option (--threads).
  long <- flags[match(head, shorts)]
  head[!is.na(long)] <- long[!is.na(long)]
  given <- sub("=.*$", "", head[startsWith(head, "--")])
  repeated <- unique(given[duplicated(given) & given %in% flags])
  if (length(repeated)) {
    cli_usage_error(repeated[1], " is given more than once; give it once")
  }
  valued <- which(head %in% flags[takes_value] & seq_along(head) < length(head))
  valued <- valued[grepl("^-([0-9.]|$)", head[valued + 1L])]
  if (length(valued)) {
    head[valued] <- paste0(head[valued], "=", head[valued + 1L])
    head <- head[-(valued + 1L)]
  }
  c(head, args[seq_len(length(args) - end + 1L) + end - 1L])
}

cli_report <- function(result, quiet) {
  if (identical(result$state, "completed")) {
    if (!quiet) cat(format_audit(result, full = FALSE, words = cli_words), sep = "\n",
                    file = stderr())
    return(invisible())
  }
  d <- diagnostics(result)
  cat(sprintf("%s: %s, %d diagnostic%s", cli_name,
              if (run_failed(d)) "the run failed" else "invalid input", nrow(d),
              if (nrow(d) == 1L) "" else "s"), cli_diagnostic_lines(d),
      c(duplicate_name_lines(result, cli_words), stale_index_lines(result, cli_words)),
      sep = "\n", file = stderr())
}

# One line a diagnostic: where (file:line, or "-"), code, then the text, separated by tabs.
cli_diagnostic_lines <- function(d) {
  if (!nrow(d)) return(character())
  parts <- diagnostic_parts(d, full_path = TRUE)
  paste0(ifelse(nzchar(parts$where), parts$where, "-"), "\t", d$code, "\t", parts$text)
}

# Writes the missing indexes; 0 when every file has one, else 3 with a line per file that has not.
cli_index <- function(fastas) {
  if (!length(fastas)) cli_usage_error("--index needs FASTA files")
  done <- suppressWarnings(index_fasta(fastas))
  for (i in which(!done$indexed)) cli_say("cannot index ", done$path[i], ": ", done$message[i])
  exit_status(if (all(done$indexed)) "identical" else "failure")
}

# A count from the command line's text, checked as audit_graph() checks its counts.
cli_count <- function(value, option, min, max = Inf) {
  number <- cli_number(value)
  check_count(number, option, min = min, max = max, whole = TRUE)
  number
}
