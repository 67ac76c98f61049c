# Results made by hand, with the `differences` and `traversal_spans` tables an audit lists, from
# known source records and edits: the writers and views are tested on them against sequences
# the test knows.

# `files`: one named character vector of records (name = sequence) per source file, written to
# `dir` as FASTA. `naming`: one list(mode, sample, haplotype, prefix) per file (default "none").
# `edits`: per identifier, a list of list(start, end, bases) on the source (0-based, end
# exclusive; sorted, not touching unless meant to), with `cut = TRUE` to list its bases cut.
# `ranges`: per identifier, the source slices of its traversal records (default the whole
# record). `untraversed`: identifiers without traversal (MISSING_PATH). `list_cut`: identifiers
# whose list ends with the note of a cut list. Returns the result, the FASTA paths and the
# spelled sequence of every traversed identifier.
hand_made_audit <- function(dir, files, edits = list(), naming = NULL, ranges = list(),
                            untraversed = character(), list_cut = character()) {
  paths <- file.path(dir, sprintf("source%d.fa", seq_along(files)))
  naming <- naming %||% rep(list(list(mode = "none")), length(files))
  lead <- function(n) switch(n$mode, pansn = paste0(n$sample, "#", n$haplotype, "#"),
                             prefix = n$prefix, "")
  records <- data.frame(identifier = character(), source_index = numeric(),
                        record = character(), sequence = character(), stringsAsFactors = FALSE)
  for (i in seq_along(files)) {
    f <- files[[i]]
    writeLines(paste0(">", names(f), "\n", f), paths[i])
    records <- rbind(records, data.frame(identifier = paste0(lead(naming[[i]]), names(f)),
                                         source_index = i, record = names(f), sequence = unname(f),
                                         stringsAsFactors = FALSE))
  }
  records <- records[order(records$identifier, method = "radix"), ]
  diffs <- list()
  spans <- list()
  spelled <- list()
  for (j in seq_len(nrow(records))) {
    rec <- records[j, ]
    id <- rec$identifier
    if (id %in% untraversed) {
      diffs[[length(diffs) + 1L]] <- difference_row(rec, NA, "MISSING_PATH", 0,
                                                    nchar(rec$sequence), NA, NA)
      next
    }
    pieces <- ranges[[id]] %||% list(c(0, nchar(rec$sequence)))
    q <- 0
    graph <- character()
    covered <- 0
    for (r in seq_along(pieces)) {
      p <- pieces[[r]]
      if (p[1] > covered) {
        diffs[[length(diffs) + 1L]] <- difference_row(rec, NA, "NOT_EMBEDDED", covered, p[1],
                                                      NA, NA)
      }
      covered <- p[2]
      q0 <- q
      t <- p[1]
      for (e in Filter(function(e) e$start >= p[1] && e$end <= p[2], edits[[id]])) {
        graph <- c(graph, substr(rec$sequence, t + 1, e$start))
        q <- q + e$start - t
        graph <- c(graph, e$bases)
        diffs[[length(diffs) + 1L]] <- difference_row(rec, r, NA, e$start, e$end, q,
                                                      q + nchar(e$bases), e$bases,
                                                      isTRUE(e$cut))
        q <- q + nchar(e$bases)
        t <- e$end
      }
      graph <- c(graph, substr(rec$sequence, t + 1, p[2]))
      q <- q + p[2] - t
      spans[[length(spans) + 1L]] <- data.frame(
        identifier = id, record_1based = as.numeric(r),
        record_type = if (length(ranges[[id]])) "W" else "P",
        source_start_0based = p[1], source_end_0based_exclusive = p[2],
        graph_start_0based = q0, graph_end_0based_exclusive = q,
        complete = !(id %in% list_cut), stringsAsFactors = FALSE)
    }
    if (covered < nchar(rec$sequence)) {
      diffs[[length(diffs) + 1L]] <- difference_row(rec, NA, "NOT_EMBEDDED", covered,
                                                    nchar(rec$sequence), NA, NA)
    }
    spelled[[id]] <- paste(graph, collapse = "")
  }
  d <- do.call(rbind, c(list(loomwiseAudit:::empty_differences()), diffs))
  d <- d[order(d$identifier, d$source_start_0based, d$graph_start_0based, method = "radix"), ]
  for (id in list_cut) {
    last <- max(which(d$identifier == id))
    d$note[last] <- "list cut: 7 further differences not listed"
  }
  rownames(d) <- NULL
  outcomes <- hand_made_outcomes(records, d, spelled, untraversed, ranges)
  status <- outcomes$status
  result <- list(
    state = "completed", diagnostics = list(), outcomes = outcomes,
    summary = list(identical = sum(status == "IDENTICAL"), divergent = sum(status == "DIVERGENT"),
                   missing_path = sum(status == "MISSING_PATH"), missing_source = 0),
    statistics = list(), telemetry = list(), native_provenance = list(),
    differences = d,
    traversal_spans = do.call(rbind, c(list(loomwiseAudit:::empty_traversal_spans()), spans)),
    run = list(package_version = "0", gfa = file.path(dir, "graph.gfa"),
               sources = data.frame(
                 path = paths,
                 mode = vapply(naming, function(n) n$mode, ""),
                 sample = vapply(naming, function(n) n$sample %||% "", ""),
                 haplotype = vapply(naming, function(n) n$haplotype %||% "", ""),
                 prefix = vapply(naming, function(n) n$prefix %||% "", ""),
                 stringsAsFactors = FALSE)))
  list(result = structure(result, class = "loomwise_audit"), fastas = paths, spelled = spelled)
}

difference_row <- function(rec, record, kind, start, end, gstart, gend, bases = NA,
                           cut = FALSE) {
  s <- rec$sequence
  n <- nchar(s)
  source_bases <- if (is.na(kind)) substr(s, start + 1, end) else NA_character_
  if (is.na(kind)) {
    kind <- if (start == end) "INSERTION" else if (!nzchar(bases)) "DELETION" else if (
      nchar(bases) == end - start) "SUBSTITUTION" else "COMPLEX"
  }
  edit <- kind %in% c("SUBSTITUTION", "INSERTION", "DELETION", "COMPLEX")
  data.frame(
    identifier = rec$identifier, source_index = as.numeric(rec$source_index),
    source_record = rec$record, record_1based = as.numeric(record), kind = kind, source_start_0based = start,
    source_end_0based_exclusive = end, graph_start_0based = gstart,
    graph_end_0based_exclusive = gend, source_length = end - start,
    graph_length = if (edit) gend - gstart else NA_real_,
    source_bases = if (cut) substr(source_bases, 1, 5) else source_bases,
    graph_bases = if (edit && cut) substr(bases, 1, 5) else if (edit) bases else NA_character_,
    base_before = if (start > 0) substr(s, start, start) else NA_character_,
    base_after = if (end < n) substr(s, end + 1, end + 1) else NA_character_,
    segment = if (edit) "s1" else NA_character_, orientation = if (edit) "+" else NA_character_,
    segment_position_1based = if (edit) gstart + 1 else NA_real_, note = NA_character_,
    stringsAsFactors = FALSE)
}

hand_made_outcomes <- function(records, d, spelled, untraversed, ranges) {
  o <- loomwiseAudit:::empty_outcomes()[rep(NA_integer_, nrow(records)), , drop = FALSE]
  rownames(o) <- NULL
  o$identifier <- records$identifier
  o$source_index <- as.numeric(records$source_index)
  o$source_length <- as.numeric(nchar(records$sequence))
  traversed <- !(records$identifier %in% untraversed)
  o$graph_length[traversed] <- as.numeric(nchar(unlist(spelled[records$identifier[traversed]])))
  o$record_type[traversed] <- ifelse(records$identifier[traversed] %in% names(ranges), "W", "P")
  edits <- d[d$kind %in% c("SUBSTITUTION", "INSERTION", "DELETION", "COMPLEX"), ]
  first <- match(records$identifier, edits$identifier)
  o$status <- ifelse(!traversed, "MISSING_PATH", ifelse(is.na(first), "IDENTICAL", "DIVERGENT"))
  div <- !is.na(first)
  o$divergence_kind[div] <- "BASE"
  o$source_position_1based[div] <- edits$source_start_0based[first[div]] + 1
  o$graph_position_1based[div] <- o$source_position_1based[div]
  o$segment[div] <- "s1"
  o$orientation[div] <- "+"
  o$segment_position_1based[div] <- o$source_position_1based[div]
  embedded <- vapply(records$identifier, function(id) {
    r <- ranges[[id]]
    if (is.null(r)) NA_real_ else sum(vapply(r, function(p) p[2] - p[1], 0))
  }, 0)
  o$embedded_bases <- ifelse(traversed, ifelse(is.na(embedded), o$source_length, embedded), 0)
  o$addressed_source_bases <- o$embedded_bases
  ranged <- records$identifier %in% names(ranges)
  o$source_start_0based[ranged] <- vapply(ranges[records$identifier[ranged]],
                                          function(r) r[[1]][1], 0)
  o$source_end_0based_exclusive[ranged] <- vapply(ranges[records$identifier[ranged]],
                                                  function(r) r[[length(r)]][2], 0)
  o$graph_ambiguous_bases <- 0
  o
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# A random sequence of `n` bases, from a fixed seed.
random_bases <- function(n, seed) {
  withr::with_seed(seed, paste(sample(c("A", "C", "G", "T"), n, replace = TRUE), collapse = ""))
}

has_bcftools <- function() nzchar(Sys.which("bcftools"))

# The status and output of a bcftools command.
bcftools_ok <- function(...) {
  out <- suppressWarnings(system2("bcftools", c(...), stdout = TRUE, stderr = TRUE))
  list(status = attr(out, "status") %||% 0L, output = out)
}

# The sequences `bcftools consensus -f fasta` makes of `vcf`, upper-cased, by record name.
bcftools_consensus <- function(vcf, fasta) {
  gz <- paste0(vcf, ".gz")
  run <- function(...) {
    out <- suppressWarnings(system2("bcftools", c(...), stdout = TRUE, stderr = TRUE))
    status <- attr(out, "status") %||% 0L
    if (status != 0L) stop("bcftools ", paste(c(...), collapse = " "), ": ",
                           paste(out, collapse = "\n"))
    out
  }
  run("view", "-Oz", "-o", shQuote(gz), shQuote(vcf))
  run("index", "-f", shQuote(gz))
  out <- tempfile(fileext = ".fa")
  run("consensus", "-f", shQuote(fasta), "-o", shQuote(out), shQuote(gz))
  lines <- readLines(out)
  heads <- grep("^>", lines)
  ends <- c(heads[-1] - 1L, length(lines))
  stats::setNames(vapply(seq_along(heads), function(k) {
    toupper(paste(lines[seq_len(ends[k] - heads[k]) + heads[k]], collapse = ""))
  }, ""), sub("^>(\\S+).*", "\\1", lines[heads]))
}

# A real divergent graph of 10-base segments, with the source files it differs from: two
# per-haplotype PanSN files of sample HG002. hap1: chr1 with a substitution, a 50-base deletion,
# a substitution in soft-masked bases and an insertion, N bases kept; chr2 walked in two ranges
# (one substitution) that leave three parts out; chr3 named by no traversal. hap2: chr1 with
# differences in its first and last bases, an insertion and a deletion, two of its steps
# reversed (one holding a substitution). Returns what hand_made_audit() returns for the same
# edits (the rows and spans the audit must find), with the sources and the graph's path.
divergent_graph <- function(dir) {
  # Edits at least 32 bases apart: closer ones are aligned as one region, whose cheapest
  # description may be another than the edits made.
  hap1_chr1 <- random_bases(260, 41)
  substr(hap1_chr1, 151, 175) <- tolower(substr(hap1_chr1, 151, 175))
  substr(hap1_chr1, 201, 205) <- "NNNNN"
  files <- list(c(chr1 = hap1_chr1, chr2 = random_bases(120, 42), chr3 = random_bases(30, 43)),
                c(chr1 = random_bases(150, 44)))
  other <- function(s) chartr("ACGTacgt", "CGTACGTA", s)
  base <- function(f, id, at) substr(files[[f]][[id]], at + 1, at + 1)
  edits <- list(
    "HG002#1#chr1" = list(edit(30, 31, other(base(1, "chr1", 30))), edit(70, 120, ""),
                          edit(160, 161, other(base(1, "chr1", 160))),
                          edit(230, 230, "GATTACA")),
    "HG002#1#chr2" = list(edit(80, 81, other(base(1, "chr2", 80)))),
    "HG002#2#chr1" = list(edit(0, 1, other(base(2, "chr1", 0))), edit(35, 36,
                          other(base(2, "chr1", 35))), edit(70, 70, "CC"), edit(100, 103, ""),
                          edit(149, 150, other(base(2, "chr1", 149)))))
  naming <- list(list(mode = "pansn", sample = "HG002", haplotype = "1"),
                 list(mode = "pansn", sample = "HG002", haplotype = "2"))
  m <- hand_made_audit(dir, files, edits = edits, naming = naming,
                       ranges = list("HG002#1#chr2" = list(c(5, 40), c(60, 100))),
                       untraversed = "HG002#1#chr3")
  # Every traversal record cut into segments of 10 bases; some steps reversed.
  reversed <- list("HG002#2#chr1" = c(4L, 8L))
  revcomp <- function(s) paste(rev(strsplit(chartr("ACGTacgt", "TGCAtgca", s), "")[[1]]),
                               collapse = "")
  segments <- character()
  traversals <- character()
  spans <- m$result$traversal_spans
  for (i in seq_len(nrow(spans))) {
    s <- spans[i, ]
    seq <- substr(m$spelled[[s$identifier]], s$graph_start_0based + 1,
                  s$graph_end_0based_exclusive)
    starts <- seq(1, nchar(seq), by = 10)
    pieces <- substring(seq, starts, pmin(starts + 9, nchar(seq)))
    names <- sprintf("%s.%d.%d", gsub("#", "_", s$identifier), s$record_1based, seq_along(pieces))
    back <- seq_along(pieces) %in% reversed[[s$identifier]]
    pieces[back] <- vapply(pieces[back], revcomp, "")
    segments <- c(segments, paste("S", names, pieces, sep = "\t"))
    if (s$record_type == "P") {
      traversals <- c(traversals, paste("P", s$identifier,
                                        paste0(names, ifelse(back, "-", "+"), collapse = ","),
                                        "*", sep = "\t"))
    } else {
      parts <- strsplit(s$identifier, "#", fixed = TRUE)[[1]]
      traversals <- c(traversals, paste(
        "W", parts[1], parts[2], parts[3], sprintf("%.0f", s$source_start_0based),
        sprintf("%.0f", s$source_end_0based_exclusive),
        paste0(ifelse(back, "<", ">"), names, collapse = ""), sep = "\t"))
    }
  }
  m$gfa <- file.path(dir, "graph.gfa")
  writeLines(c("H\tVN:Z:1.1", segments, traversals), m$gfa)
  m$records <- files
  m$sources <- c(fasta_source(m$fastas[1], mode = "pansn", sample = "HG002", haplotype = 1),
                 fasta_source(m$fastas[2], mode = "pansn", sample = "HG002", haplotype = 2))
  m
}

# The edit of `bases` replacing source bases [start, end) (0-based).
edit <- function(start, end, bases, cut = FALSE) list(start = start, end = end, bases = bases,
                                                      cut = cut)

# Each identifier's graph sequence rebuilt from its source and its rows: every traversal span's
# source slice with the edit rows of its record applied in order.
rebuilt_from_rows <- function(d, spans, records) {
  out <- list()
  for (i in seq_len(nrow(spans))) {
    s <- spans[i, ]
    src <- records[[s$identifier]]
    rows <- d[d$identifier == s$identifier & d$record_1based %in% s$record_1based, ]
    at <- s$source_start_0based
    pieces <- character()
    for (k in seq_len(nrow(rows))) {
      pieces <- c(pieces, substr(src, at + 1, rows$source_start_0based[k]), rows$graph_bases[k])
      at <- rows$source_end_0based_exclusive[k]
    }
    pieces <- c(pieces, substr(src, at + 1, s$source_end_0based_exclusive))
    out[[s$identifier]] <- paste0(out[[s$identifier]], paste(pieces, collapse = ""))
  }
  out
}

# Checks each PAF line against the sequences: the CIGAR's lengths add up to both spans, its '='
# runs hold equal bases and the matches column counts them.
check_paf <- function(lines, m, src) {
  for (line in lines) {
    f <- strsplit(line, "\t", fixed = TRUE)[[1]]
    q <- m$spelled[[f[1]]]
    t <- src[[f[6]]]
    expect_identical(as.numeric(f[c(2, 7, 12)]), c(nchar(q), nchar(t), 255))
    cigar <- sub("^cg:Z:", "", grep("^cg:Z:", f, value = TRUE))
    n <- as.numeric(regmatches(cigar, gregexpr("[0-9]+", cigar))[[1]])
    op <- regmatches(cigar, gregexpr("[=XID]", cigar))[[1]]
    expect_identical(sum(n[op %in% c("=", "X", "D")]), as.numeric(f[9]) - as.numeric(f[8]))
    expect_identical(sum(n[op %in% c("=", "X", "I")]), as.numeric(f[4]) - as.numeric(f[3]))
    expect_identical(as.numeric(f[10]), sum(n[op == "="]))
    expect_identical(as.numeric(f[11]), sum(n))
    qi <- as.numeric(f[3])
    ti <- as.numeric(f[8])
    for (k in seq_along(op)) {
      if (op[k] == "=") {
        expect_identical(toupper(substr(q, qi + 1, qi + n[k])), toupper(substr(t, ti + 1, ti + n[k])))
      }
      if (op[k] %in% c("=", "X", "I")) qi <- qi + n[k]
      if (op[k] %in% c("=", "X", "D")) ti <- ti + n[k]
    }
  }
}
