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
#' itself when that process is gone. `--gfa` also reads a pipe: `--gfa /dev/stdin` or
#' `--gfa <(zcat graph.gfa.gz)`.
#' The summary goes to standard error, so standard output is free for
#' `--tsv -` or `--json -`. With `--scope graph` only what the graph embeds
#' counts (see [audit_graph()]). `loomwise-audit --index FASTA...` writes the
#' missing faidx indexes (see [index_fasta()]) and returns 0, or 3 when a file
#' could not be indexed. Run `loomwise-audit --help` for the options.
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
  tryCatch({
    cli_follow_owner()
    cli_main(args)
  },
           cli_usage = function(e) cli_fail(conditionMessage(e)),
           interrupt = function(e) {
             cli_say("interrupted")
             130L
           },
           error = function(e) cli_fail(conditionMessage(e)))
}

cli_name <- "loomwise-audit"

# The executable's shell, which passes signals on to this session, names itself in
# LOOMWISE_AUDIT_OWNER: should it be killed (SIGKILL, which it cannot pass on), the session ends
# too rather than run on unseen, holding the caller's output. Its own children are not told.
cli_follow_owner <- function() {
  owner <- Sys.getenv("LOOMWISE_AUDIT_OWNER")
  Sys.unsetenv("LOOMWISE_AUDIT_OWNER")
  if (grepl("^[0-9]+$", owner)) end_with_owner(as.integer(owner))
}

cli_say <- function(...) cat(cli_name, ": ", ..., "\n", sep = "", file = stderr())

cli_fail <- function(reason) {
  cli_say(gsub("[\r\n]+\\s*", " ", trimws(reason)))
  3L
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
                   "       %prog --index FASTA ..."),
    prog = cli_name,
    description = paste(
      "Audits a GFA 1.x pangenome graph against the FASTA assemblies it was built from.",
      "FASTA files given as arguments keep their record names; a sample sheet (--sheet) names",
      "them by PanSN sample and haplotype or by prefix.",
      "Exit status: 0 all identical, 1 differences found, 2 invalid input,",
      "3 bad arguments or failure, 130 interrupted.",
      "Outputs (--tsv, --json, --differences, --vcf, --bed, --paf) are written only by a run",
      "that ends with 0 or 1: after 2, 3 or 130 an existing output is as it was and standard",
      "output is empty. An output file is replaced whole once complete, keeping its",
      "permissions; another hard link to the old file keeps the old text.", sep = "\n"),
    option_list = c(list(
      opt("--gfa", metavar = "FILE", help = "Graph to audit (plain or gzip)."),
      opt("--sheet", metavar = "FILE",
          help = "Tab-separated sample sheet: path, mode, sample, haplotype, prefix."),
      opt("--jobs", metavar = "FILE",
          help = "Tab-separated job table with columns gfa and sheet: audits many graphs."),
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
          help = "basic or comprehensive [default %default]."),
      opt("--threads", metavar = "N", default = format(default("threads")),
          help = paste("Threads reading and comparing records; one more decompresses the",
                       "graph while it is read [default %default].")),
      opt("--memory", metavar = "SIZE", default = size_text(default("memory_bytes")),
          help = "Memory budget in bytes, or with a K, M or G suffix [default %default]."),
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
          help = "With --jobs, --tsv writes every graph's outcomes, not the combined table."),
      opt("--tsv", metavar = "FILE",
          help = "Write the outcomes table (with --jobs the combined one); - is standard output."),
      opt("--json", metavar = "FILE", help = "Write the whole result; - is standard output."),
      opt("--progress", action = "store_true", default = FALSE,
          help = "Show a progress bar on standard error (one graph only)."),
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
    statistics = cli_choice(o$statistics, "--statistics", c("basic", "comprehensive")),
    threads = cli_count(o$threads, "--threads", min = 1, max = max_threads),
    memory_bytes = cli_size(o$memory),
    alignment_max_cells = cli_count(o$max_cells, "--max-cells", min = 0),
    temp_dir = cli_temp_dir(o$temp_dir),
    path_subranges = isTRUE(o$path_subranges),
    differences = !isTRUE(o$no_differences)
  )
  scope <- cli_choice(o$scope, "--scope", scopes)
  if (identical(o$tsv, "-") && identical(o$json, "-")) {
    cli_usage_error("--tsv and --json cannot both write to standard output")
  }
  cli_check_outputs(o)
  cli_check_differences(o)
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
  result <- do.call(audit_graph, c(list(gfa = o$gfa, sources = sources), settings,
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
  0L
}

# The folder of temporary files: --temp-dir, else R's session folder, made again if something
# (a cleaner of /tmp) removed it while R ran.
cli_temp_dir <- function(given, session = function() tempdir(check = TRUE)) {
  if (!is.null(given)) {
    if (!dir.exists(given)) cli_usage_error("--temp-dir is not an existing folder: ", given)
    return(given)
  }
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
  if (status > 1L) return(list())
  outputs <- Filter(Negate(is.null), list(tsv = o$tsv, json = o$json))
  text <- function(format) {
    switch(format, json = audit_json(result),
           tsv = audit_tsv(result, table = if (isTRUE(o$per_graph)) "outcomes" else "combined"))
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
  if (length(files) == 2L && identical(normalizePath(files[[1]], mustWork = FALSE),
                                       normalizePath(files[[2]], mustWork = FALSE))) {
    cli_usage_error("--tsv and --json name the same file: ", files[[1]])
  }
}

# Before parsing: an option given twice is an error (the parser would keep one silently), and
# a value that begins with a dash (--threads -1) is the option's value, not another option.
cli_prepare_args <- function(args, parser) {
  flags <- vapply(parser@options, function(opt) opt@long_flag, character(1))
  takes_value <- vapply(parser@options, function(opt) opt@action == "store", logical(1))
  end <- match("--", args, nomatch = length(args) + 1L)
  head <- args[seq_len(end - 1L)]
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
  if (all(done$indexed)) 0L else 3L
}

cli_status <- function(result) {
  if (!identical(result$state, "completed")) return(if (run_failed(diagnostics(result))) 3L else 2L)
  if (all(result$outcomes$status == "IDENTICAL")) 0L else 1L
}

cli_choice <- function(value, option, choices) {
  if (!value %in% choices) {
    cli_usage_error(option, " must be one of ", paste(choices, collapse = ", "), " (got '",
                    value, "')")
  }
  value
}

cli_count <- function(value, option, min, max = Inf) {
  number <- suppressWarnings(as.numeric(value))
  if (!grepl("^[0-9.eE+]+$", value) || is.na(number) || !below_2_64(number) ||
      number != trunc(number) || number < min) {
    cli_usage_error(option, " must be a whole number of at least ", min, " (got '", value, "')")
  }
  if (number > max) cli_usage_error(option, " must be at most ", max, " (got '", value, "')")
  number
}

# Bytes, or a number with a binary K, M or G suffix: "512M", "1.5G", read and refused as
# audit_graph() reads and refuses them.
cli_size <- function(value) {
  tryCatch(check_size(value, name = "--memory"),
           error = function(e) cli_usage_error(conditionMessage(e)))
}
