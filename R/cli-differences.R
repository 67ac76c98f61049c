# The command line's outputs of the differences: their options, their checks before the audit,
# and their writing after it.

cli_difference_formats <- c(differences = "tsv", vcf = "vcf", bed = "bed", paf = "paf")

cli_difference_options <- function() {
  opt <- optparse::make_option
  per_source <- paste("With several source files, FILE must hold {source}, replaced by each",
                      "file's name without .fa/.gz (one file each).")
  list(
    opt("--differences", metavar = "FILE",
        help = paste("Write every difference and uncovered interval as a table (TSV);",
                     "- is standard output.")),
    opt("--vcf", metavar = "FILE",
        help = paste("Write the differences as VCF 4.2 on the source records, which",
                     "bcftools consensus applies to rebuild the graph's sequences.", per_source)),
    opt("--bed", metavar = "FILE",
        help = paste("Write the differences and uncovered intervals as BED on the source",
                     "records.", per_source)),
    opt("--paf", metavar = "FILE",
        help = paste("Write each traversal record against its source as PAF with a cg:Z:",
                     "CIGAR.", per_source)),
    opt("--no-differences", action = "store_true", default = FALSE, dest = "no_differences",
        help = "Do not list the differences (the outputs above then cannot be written).")
  )
}

# The output files the options name, by option: a path, or NULL.
cli_difference_paths <- function(o) {
  stats::setNames(lapply(names(cli_difference_formats), function(n) o[[n]]),
                  names(cli_difference_formats))
}

# Before the audit: the outputs can be written, and a single file is asked of one source only.
# `sources` counts the source files when they are known (NULL for a job table).
cli_check_differences <- function(o, sources = NULL) {
  all <- Filter(Negate(is.null), cli_output_paths(o))
  to_stdout <- names(all)[vapply(all, identical, NA, "-")]
  if (length(to_stdout) > 1L) {
    cli_usage_error(paste0("--", to_stdout, collapse = " and "),
                    " cannot all write to standard output")
  }
  files <- all[!vapply(all, identical, NA, "-")]
  full <- normalizePath(as.character(unlist(files)), mustWork = FALSE)
  if (anyDuplicated(full)) {
    cli_usage_error(paste0("--", names(files)[full == full[anyDuplicated(full)]], collapse = " and "),
                    " name the same file: ", full[anyDuplicated(full)])
  }
  paths <- Filter(Negate(is.null), cli_difference_paths(o))
  if (!length(paths)) return(invisible())
  if (isTRUE(o$no_differences)) {
    cli_usage_error("--no-differences lists none for ", paste0("--", names(paths)[1]), " to write")
  }
  for (n in names(paths)) {
    p <- paths[[n]]
    if (identical(p, "-")) {
      if (n != "differences" && !is.null(sources) && sources > 1L) {
        cli_one_source_error(n, p, sources)
      }
      next
    }
    if (grepl("{source}", p, fixed = TRUE)) {
      if (n == "differences") cli_usage_error("--differences writes every source to one file: ",
                                              "give a path without {source}")
      folder <- dirname(p)
      if (!dir.exists(folder)) cli_usage_error("--", n, ": no such folder: ", folder)
      if (file.access(folder, 2L) != 0L) {
        cli_usage_error("--", n, ": no permission to write in folder ", folder)
      }
    } else {
      output_target(p)
      if (n != "differences" && !is.null(sources) && sources > 1L) {
        cli_one_source_error(n, p, sources)
      }
    }
  }
}

# VCF, BED and PAF name the records of one source file: with several, each needs a file.
cli_one_source_error <- function(n, p, sources) {
  example <- if (identical(p, "-")) {
    paste0("differences.{source}.", cli_difference_formats[[n]])
  } else {
    sub("(\\.[^./]*)?$", ".{source}\\1", p)
  }
  cli_usage_error("--", n, if (identical(p, "-")) " -", " describes one source file and there are ",
                  sources, ": put {source} in ", if (identical(p, "-")) "a" else "its",
                  " file name, e.g. ", example)
}

# The outputs of every option that takes "-" (standard output), and of those that name files.
cli_output_paths <- function(o) {
  c(list(tsv = o$tsv, json = o$json, multiqc = o$multiqc),
    Filter(Negate(is.null), cli_difference_paths(o)))
}

# After a completed audit (of one graph, or of many of which one completed at least): the
# texts of the difference outputs, each a target (or "-") and its lines, for cli_write() to
# stage or print.
cli_difference_texts <- function(result, o) {
  done <- if (inherits(result, "loomwise_audits")) {
    any(vapply(result$results, completed_audit, NA))
  } else completed_audit(result)
  if (!done) return(list())
  paths <- Filter(Negate(is.null), cli_difference_paths(o))
  if (!length(paths)) return(list())
  # Said in the command line's words before anything is written (write_differences() would say
  # them in R's); the sources of a job table are known only now.
  results <- if (inherits(result, "loomwise_audits")) {
    Filter(completed_audit, result$results)
  } else list(result)
  if (any(vapply(results, function(r) is.null(r$differences), NA))) {
    cli_usage_error("The audit listed no differences for --", names(paths)[1],
                    ": audit without --no-differences")
  }
  sources <- length(unique(unlist(lapply(results, function(r) {
    normalizePath(r$run$sources$path, mustWork = FALSE)
  }))))
  for (n in setdiff(names(paths), "differences")) {
    if (sources > 1L && !grepl("{source}", paths[[n]], fixed = TRUE)) {
      cli_one_source_error(n, paths[[n]], sources)
    }
  }
  unlist(lapply(names(paths), function(n) {
    difference_texts(result, paths[[n]], cli_difference_formats[[n]])
  }), recursive = FALSE)
}
