# MultiQC custom content: a file whose name ends in _mqc.tsv or _mqc.json, which MultiQC picks
# up without configuration and shows as a section of its report with a bar graph of the
# statuses. One row per graph (and with `identifiers`, one per identifier of each graph): the
# number of identifiers of each status and their bases (of the source record, or of the graph's
# spelling for a graph identifier without source), and the records the graph does not embed.

multiqc_statuses <- c(status_names, not_in_graph = "NOT_IN_GRAPH")

# Green for what matches, warm colours for what fails.
multiqc_colours <- c(identical = "#2ca25f", divergent = "#e6550d", missing_path = "#de2d26",
                     missing_source = "#756bb1")

# The format of custom content that `path` names: "tsv" or "json", or NA for a name MultiQC
# would not pick up.
multiqc_format <- function(path) {
  format <- regmatches(path, regexpr("(?<=_mqc\\.)(tsv|json)$", path, perl = TRUE))
  if (length(format)) format else NA_character_
}

# The lines of the custom content file of `x` (a result of audit_graph(), audit_graphs() or
# combine_audits()) in `format`.
audit_multiqc <- function(x, format = c("tsv", "json"), identifiers = FALSE) {
  format <- match.arg(format)
  rows <- multiqc_rows(x, identifiers)
  counts <- names(multiqc_statuses)
  bases <- paste0(counts, "_bases")
  # Files of one kind share a section (one file per graph of a pipeline gives a row each); rows
  # per identifier are a section of their own.
  id <- if (identifiers) "loomwise_audit_identifiers" else "loomwise_audit"
  config <- list(
    id = id,
    section_name = if (identifiers) "loomwiseAudit identifiers" else "loomwiseAudit",
    description = multiqc_description(x),
    plot_type = "bargraph",
    pconfig = list(id = paste0(id, "_statuses"), title = "loomwiseAudit: identifiers by status",
                   ylab = "Identifiers", cpswitch_counts_label = "Identifiers"),
    # The bars are the statuses: the records a graph leaves out (for a per-chromosome graph,
    # nearly all of the genome's) would dwarf them, and stay in the numbers only.
    categories = stats::setNames(lapply(names(status_names), function(k) {
      list(name = multiqc_statuses[[k]], color = multiqc_colours[[k]])
    }), names(status_names)))
  if (format == "json") {
    data <- lapply(seq_len(nrow(rows)), function(i) as.list(rows[i, c(counts, bases)]))
    names(data) <- rows$sample
    return(to_json(c(config, list(data = data))))
  }
  header <- vapply(names(config), function(k) {
    sprintf("# %s: %s", k, to_json(config[[k]]))
  }, character(1), USE.NAMES = FALSE)
  names(rows)[1] <- "Sample"
  c(header, table_tsv(rows))
}

# Where MultiQC's report says what the section is and what the audit concluded.
multiqc_description <- function(x) {
  if (inherits(x, "loomwise_audits")) {
    counts <- table(factor(x$combined$status, combined_statuses))
    verdict <- sprintf(paste("%d graph%s; across %s %d identical, %d divergent, %d missing path,",
                             "%d missing source"), nrow(x$jobs),
                       if (nrow(x$jobs) == 1L) "" else "s",
                       if (nrow(x$jobs) == 1L) "it" else "them", counts[["IDENTICAL"]],
                       counts[["DIVERGENT"]], counts[["MISSING_PATH"]],
                       counts[["MISSING_SOURCE"]])
    if (counts[["UNKNOWN"]]) verdict <- paste0(verdict, sprintf(", %d unknown", counts[["UNKNOWN"]]))
    failed <- sum(x$jobs$state != "completed")
    if (failed) {
      verdict <- paste0(verdict, sprintf("; %d graph%s did not complete", failed,
                                         if (failed == 1L) "" else "s"))
    }
  } else if (identical(x$state, "completed")) {
    s <- x$summary
    verdict <- sprintf("%d identical, %d divergent, %d missing path, %d missing source",
                       as.integer(s$identical), as.integer(s$divergent),
                       as.integer(s$missing_path), as.integer(s$missing_source))
  } else {
    verdict <- sprintf("the audit did not complete (%s)", x$state)
  }
  paste0("Pangenome graph traversals checked against the assemblies they were built from: ",
         verdict, ".")
}

# One row per graph, or per identifier: `sample` and, per status, the count and the bases.
multiqc_rows <- function(x, identifiers) {
  if (inherits(x, "loomwise_audits")) {
    labels <- graph_label(x, x$jobs$graph)
    results <- x$results
    loose <- x$combined[is.na(x$combined$graph), , drop = FALSE]
    left <- data.frame(identifier = c(loose$identifier, x$not_in_graphs$identifier),
                       status = c(ifelse(loose$status == "MISSING_PATH", "missing_path",
                                         "not_in_graph"),
                                  rep("not_in_graph", NROW(x$not_in_graphs))),
                       stringsAsFactors = FALSE)
  } else {
    labels <- graph_labels(x$run$gfa %||% "graph")
    results <- list(x)
    left <- data.frame(identifier = character(), status = character())
  }
  parts <- lapply(seq_along(results), function(i) {
    r <- results[[i]]
    if (!completed_audit(r)) return(NULL)
    status <- names(multiqc_statuses)[match(r$outcomes$status, multiqc_statuses)]
    size <- ifelse(is.na(r$outcomes$source_index), r$outcomes$graph_length,
                   r$outcomes$source_length)
    out <- data.frame(sample = paste0(labels[i], ": ", r$outcomes$identifier), status = status,
                      bases = size, stringsAsFactors = FALSE)
    if (!is.null(r$not_in_graph) && nrow(r$not_in_graph)) {
      out <- rbind(out, data.frame(sample = paste0(labels[i], ": ", r$not_in_graph$identifier),
                                   status = "not_in_graph", bases = r$not_in_graph$source_length,
                                   stringsAsFactors = FALSE))
    }
    # The records left out of a graph are the others' business: per identifier, only what the
    # graph judged.
    if (identifiers) out <- out[out$status != "not_in_graph", , drop = FALSE]
    else out$sample <- rep(labels[i], nrow(out))
    out
  })
  # The records that no graph embeds, a row of their own: across a complete set of graphs they
  # are missing paths, else (or when a graph that might embed them did not complete) left out.
  if (nrow(left)) {
    parts <- c(parts, list(data.frame(
      sample = if (identifiers) paste0("no graph: ", left$identifier) else "no graph",
      status = left$status, bases = loose_lengths(x, left$identifier)$source_length,
      stringsAsFactors = FALSE)))
  }
  long <- do.call(rbind, c(list(data.frame(sample = character(), status = character(),
                                           bases = numeric(), stringsAsFactors = FALSE)),
                           parts))
  samples <- unique(long$sample)
  at <- match(long$sample, samples)
  rows <- data.frame(sample = samples, stringsAsFactors = FALSE)
  for (k in names(multiqc_statuses)) {
    rows[[k]] <- as.numeric(tabulate(at[long$status == k], length(samples)))
  }
  for (k in names(multiqc_statuses)) {
    hit <- long$status == k
    rows[[paste0(k, "_bases")]] <- as.numeric(vapply(split(long$bases[hit], factor(at[hit],
                                                                                  seq_along(samples))),
                                                     function(b) sum(b, na.rm = TRUE), numeric(1)))
  }
  rows
}
