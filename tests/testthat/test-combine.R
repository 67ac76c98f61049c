# Graphs audited apart (one task per graph, as a workflow manager runs them) and gathered after.

# Each per-chromosome graph audited on its own under the scope "graph", its result written as
# JSON; and the job table that audits them all at once.
audited_apart <- function(dir, sheet = c("path\tsample\thaplotype", "genome.fa\tHG1\t1")) {
  inputs <- per_chromosome_inputs(dir)
  writeLines(sheet, file.path(dir, "sheet.tsv"))
  sources <- read_source_sheet(file.path(dir, "sheet.tsv"))
  json <- sub("\\.gfa$", ".json", inputs$gfa)
  for (i in seq_along(inputs$gfa)) {
    write_audit(audit_graph(inputs$gfa[i], sources, scope = "graph"), json[i], "json")
  }
  jobs <- file.path(dir, "jobs.tsv")
  writeLines(c("gfa\tsheet", paste0(basename(inputs$gfa), "\tsheet.tsv")), jobs)
  c(inputs, list(json = json, jobs = jobs, sources = sources))
}

write_json_of <- function(x, dir) {
  path <- tempfile("combined-", dir, fileext = ".json")
  write_audit(x, path, "json")
  path
}

test_that("results combined give what one call over the same graphs gives", {
  dir <- scratch_dir()
  x <- audited_apart(dir)
  jobs <- data.frame(gfa = x$gfa)
  jobs$sources <- rep(list(x$sources), 3)
  at_once <- audit_graphs(jobs)
  # From JSON files, and from results in memory mixed with files.
  for (given in list(x$json, c(list(audit_graph(x$gfa[1], x$sources, scope = "graph")),
                               as.list(x$json[2:3])))) {
    whole <- combine_audits(given, complete = TRUE)
    expect_identical(whole$combined, at_once$combined)
    expect_identical(whole$outcomes, at_once$outcomes)
    expect_identical(whole$jobs[names(whole$jobs) != "seconds"],
                     at_once$jobs[names(at_once$jobs) != "seconds"])
    expect_identical(capture.output(print(whole)), capture.output(print(at_once)))
    expect_identical(differences(whole), differences(at_once))
  }

  # A part of the set: the records that no given graph embeds are listed, not judged.
  part <- combine_audits(x$json[1:2])
  expect_false(part$complete)
  expect_identical(part$combined$status, c("IDENTICAL", "IDENTICAL"))
  expect_identical(part$not_in_graphs, data.frame(
    identifier = c("HG1#1#chr3", "HG1#1#chrUn"), source_index = c(1, 1),
    source_length = c(60, 30)))
  expect_true(any(grepl(paste("2 source records not in these graphs: not compared, and missing",
                              "paths only if these graphs are the whole set (complete = TRUE)"),
                        capture.output(print(part)), fixed = TRUE)))
  expect_identical(combine_audits(x$json[1:2], complete = TRUE)$combined$status,
                   c("IDENTICAL", "IDENTICAL", "MISSING_PATH", "MISSING_PATH"))
  back <- jsonlite::fromJSON(write_json_of(part, dir))
  expect_false(back$complete)
  expect_identical(back$not_in_graphs$identifier, part$not_in_graphs$identifier)

  expect_error(combine_audits(list()), class = "loomwise_error_argument")
  expect_error(combine_audits(list(1)), "neither a result", class = "loomwise_error_argument")
  expect_error(combine_audits(file.path(dir, "absent.json")), "not found",
               class = "loomwise_error_input")
  write_audit(at_once, file.path(dir, "many.json"), "json")
  expect_error(combine_audits(file.path(dir, "many.json")), "not the JSON result of one graph",
               class = "loomwise_error_input")
  write_audit(audit_graph(x$gfa[1], x$sources), file.path(dir, "sources.json"), "json")
  expect_error(combine_audits(c(x$json[2], file.path(dir, "sources.json"))),
               "scope \"sources\"", class = "loomwise_error_input")
})

test_that("names that JSON must encode come back as the bytes they are", {
  dir <- scratch_dir()
  # A name holding % and a byte outside UTF-8, and a divergent traversal of it.
  odd <- rawToChar(as.raw(c(0x63, 0x25, 0x31, 0xe9)))
  inputs <- write_inputs(dir, c("S\t1\tACGTACGT", "S\t2\tACGA", paste0("P\t", odd, "\t1+\t*"),
                                "P\tplain\t2+\t*"),
                         list(c(paste0(">", odd), "ACGTACGT", ">plain", "ACGT", ">left", "AC")))
  result <- audit_graph(inputs$gfa, inputs$fastas, scope = "graph", temp_dir = inputs$tmp)
  json <- file.path(dir, "odd.json")
  write_audit(result, json, "json")
  back <- combine_audits(json, complete = TRUE)
  at_once <- combine_audits(list(result), complete = TRUE)
  expect_identical(back$combined, at_once$combined)
  expect_identical(charToRaw(back$combined$identifier[1]), charToRaw(odd))
  expect_identical(back$results[[1]]$differences, result$differences)
  expect_identical(back$results[[1]]$not_in_graph, result$not_in_graph)
  expect_identical(back$results[[1]]$run$sources, result$run$sources)
  expect_identical(loomwiseAudit:::audit_tsv(back), loomwiseAudit:::audit_tsv(at_once))
})

test_that("results made from other sources are refused, saying what differs", {
  dir <- scratch_dir()
  x <- audited_apart(dir)
  fasta <- x$fasta
  genome <- readLines(fasta)
  redo <- function(name, lines, graph = 2L, sources = x$sources) {
    writeLines(lines, fasta)
    on.exit(writeLines(genome, fasta))
    out <- file.path(dir, paste0(name, ".json"))
    write_audit(audit_graph(x$gfa[graph], sources, scope = "graph"), out, "json")
    out
  }
  longer <- genome
  longer[8] <- paste0(longer[8], "A")
  changed <- genome
  substr(changed[4], 5, 5) <- if (substr(changed[4], 5, 5) == "A") "C" else "A"
  file.copy(fasta, file.path(dir, "copy.fa"))
  cases <- list(
    list(redo("named", genome, sources = fasta_source(fasta, sample = "HG2", haplotype = 1)),
         "is named mode pansn, sample HG2, haplotype 1 in"),
    list(redo("other_file", genome, sources = fasta_source(file.path(dir, "copy.fa"),
                                                          sample = "HG1", haplotype = 1)),
         "Source 1 is .*copy.fa. in .*other_file.json. but .*genome.fa"),
    list(redo("longer", longer), "\"HG1#1#chrUn\" is 31 bases long in"),
    list(redo("extra", c(genome, ">chrM", "ACGT")), "\"HG1#1#chrM\" is in the sources of"),
    # chr2 is embedded by chr2.gfa and chr23.gfa: each hashed it.
    list(redo("changed", changed), "\"HG1#1#chr2\" has another SHA-256"))
  for (case in cases) {
    expect_error(combine_audits(c(x$json[c(1, 3)], case[[1]])), case[[2]],
                 class = "loomwise_error_input")
  }
})

test_that("the command line combines as --jobs does, byte for byte", {
  dir <- scratch_dir()
  x <- audited_apart(dir)
  out <- function(name) file.path(dir, name)
  jobs <- run_exe(c("--jobs", x$jobs, "--tsv", out("jobs.out.tsv"), "--json", out("jobs.out.json")))
  whole <- run_exe(c("--combine", x$json, "--complete", "--tsv", out("combined.tsv")))
  expect_identical(whole$status, 1L)
  expect_identical(jobs$status, 1L)
  expect_identical(readLines(out("combined.tsv")), readLines(out("jobs.out.tsv")))
  # The same summary, up to the times, which differ from run to run.
  untimed <- function(lines) lines[seq_len(match("Sizes and times (longest first):", lines) - 1L)]
  expect_identical(untimed(whole$stderr), untimed(jobs$stderr))
  expect_true(any(grepl("missing path: HG1#1#chrUn", whole$stderr, fixed = TRUE)))
  expect_identical(run_exe(c("--combine", x$json, "--per-graph", "--tsv", "-"))$stdout,
                   run_exe(c("--jobs", x$jobs, "--per-graph", "--tsv", "-"))$stdout)
  # Two matching chromosomes of four pass unless the set is said to be whole.
  part <- run_exe(c("--combine", x$json[1:2]))
  expect_identical(part$status, 0L)
  expect_true(any(grepl("whole set (--complete)",
                        part$stderr, fixed = TRUE)))
  expect_identical(run_exe(c("--combine", x$json[1:2], "--complete", "--quiet"))$status, 1L)
  refused <- run_exe(c("--combine", x$json[1], out("jobs.out.json")))
  expect_identical(refused$status, 3L)
  expect_match(refused$stderr[1], "^loomwise-audit: .*not the JSON result of one graph")
  for (args in list(c("--combine"), c("--combine", x$json, "--jobs", x$jobs),
                    c("--complete", "--jobs", x$jobs))) {
    expect_identical(run_exe(args)$status, 3L)
  }
})
