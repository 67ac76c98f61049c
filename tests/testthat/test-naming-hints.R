# Identifiers that match nowhere, paired by sequence digest, with the naming that would match.

test_that("renamed sources are paired with the graph's names and the matching call", {
  dir <- scratch_dir()
  inputs <- write_inputs(dir, c(
    "S\t1\tACGTACGT", "S\t2\tTTTTGGGG", "S\t3\tCCCCAAAA", "S\t4\tGATTACA",
    "W\tHG002\t1\tchr1\t*\t*\t>1", "P\tasm_chr2\t2+\t*", "P\tchr3\t3+\t*", "P\tlost\t4-\t*"
  ), list(c(">chr1", "ACGTACGT", ">chr2", "TTTTGGGG", ">x#1#chr3", "CCCCAAAA", ">other", "AC")))
  src <- c(fasta_source(inputs$fastas[1]))
  result <- audit_graph(inputs$gfa, src, temp_dir = inputs$tmp)
  hints <- naming_hints(result)
  expect_named(hints, c("graph_identifier", "source_identifier", "source_path", "sha256", "call",
                        "paired_by"))
  expect_identical(hints$paired_by, c("sequence", "sequence", "sequence", NA))
  path <- normalizePath(inputs$fastas[1])
  q <- function(s) encodeString(s, quote = "\"")
  expect_identical(hints$graph_identifier, c("HG002#1#chr1", "asm_chr2", "chr3", "lost"))
  expect_identical(hints$source_identifier, c("chr1", "chr2", "x#1#chr3", NA))
  expect_identical(hints$source_path, c(path, path, path, NA))
  expect_identical(hints$call, c(
    sprintf("fasta_source(%s, mode = \"pansn\", sample = \"HG002\", haplotype = \"1\")", q(path)),
    sprintf("fasta_source(%s, mode = \"prefix\", prefix = \"asm_\")", q(path)),
    NA, NA))
  printed <- capture.output(print(result))
  expect_true(any(grepl("Few identifiers match: 0 of 4 graph and 4 source identifiers", printed)))
  expect_true(any(grepl("3 graph identifiers hold a source sequence under another name",
                        printed)))
  expect_true(any(grepl("mode = \"prefix\", prefix = \"asm_\"", printed, fixed = TRUE)))
  # Read under PanSN, the records' own names are what the suggested naming starts from.
  pansn <- audit_graph(inputs$gfa, fasta_source(inputs$fastas[1], sample = "s", haplotype = 2),
                       temp_dir = inputs$tmp)
  expect_identical(naming_hints(pansn)$call, hints$call)
  # Nothing to pair when everything matches, and no hint lines.
  good <- audit_graph(extdata("example.gfa"), example_sources())
  expect_identical(naming_hints(good)$graph_identifier, "C#1#chr1")
  expect_false(any(grepl("Few identifiers", capture.output(print(good)))))
})

test_that("the renamed shared assemblies pair with every graph identifier", {
  cases <- list(
    list("odgi-DRB1-3123/DRB1-3123.gfa", "odgi-DRB1-3123/pansn_renamed_2026/DRB1-3123.fa.gz",
         "gi|568815551:3814534-3830133", "dbb#1#chr6"),
    list("odgi-LPA/LPA.gfa", "odgi-LPA/pansn_renamed_2023/LPA.fa.gz",
         "chm13__LPA__tig00000001", "chm13#0#tig00000001")
  )
  for (case in cases) {
    result <- audit_graph(shared_data(case[[1]]), shared_data(case[[2]]))
    hints <- naming_hints(result)
    out <- result$outcomes
    graph_only <- out[out$status == "MISSING_SOURCE", ]
    source_only <- out[out$status == "MISSING_PATH", ]
    expect_identical(hints$graph_identifier, graph_only$identifier)
    expect_identical(hints$sha256, graph_only$graph_sha256)
    # Every traversal pairs with a source of its digest, each source at most once (the DRB1
    # assemblies hold two pairs of equal sequences).
    expect_false(anyNA(hints$source_identifier))
    expect_false(anyDuplicated(hints$source_identifier) > 0)
    expect_identical(hints$sha256,
                     source_only$source_sha256[match(hints$source_identifier,
                                                     source_only$identifier)])
    expect_identical(hints$source_identifier[hints$graph_identifier == case[[3]]], case[[4]])
    # The renaming also moved the original name out of the first word: no mode undoes that.
    expect_true(all(is.na(hints$call)))
    expect_true(any(grepl("Few identifiers match: 0 of", capture.output(print(result)))))
  }
})

test_that("the suggested call follows from the two names", {
  cases <- list(
    list("chr1", "chr1", "fasta_source(\"a.fa\")"),
    list("HG002#1#chr1", "chr1",
         "fasta_source(\"a.fa\", mode = \"pansn\", sample = \"HG002\", haplotype = \"1\")"),
    list("HG002#chr1", "chr1", "fasta_source(\"a.fa\", mode = \"prefix\", prefix = \"HG002#\")"),
    list("a#b#c#chr1", "chr1",
         "fasta_source(\"a.fa\", mode = \"prefix\", prefix = \"a#b#c#\")"),
    list("chr1", "HG002#1#chr1", NA_character_),
    list("chr10", "chr1", NA_character_)
  )
  for (case in cases) {
    expect_identical(loomwiseAudit:::naming_call(case[[1]], case[[2]], "a.fa"), case[[3]],
                     info = case[[1]])
  }
})

test_that("files that repeat PanSN-named records are read as named, each assembly once", {
  dir <- scratch_dir()
  records <- c(">HG005#1#chr1", "ACGTACGT", ">HG005#1#chr2", "TTTTGGGG")
  inputs <- write_inputs(dir, c("S\t1\tACGTACGT", "S\t2\tTTTTGGGG", "W\tHG005\t1\tchr1\t*\t*\t>1",
                                "W\tHG005\t1\tchr2\t*\t*\t>2"), list(records, records))
  fastas <- normalizePath(inputs$fastas)
  # The same assembly twice, as named or named in PanSN once more: naming again matches nothing.
  cases <- list(
    list(fasta_source(fastas), "HG005#1#chr1 (and 1 more shared name), a record"),
    list(fasta_source(fastas, sample = "HG005", haplotype = 1),
         "HG005#1#HG005#1#chr1 (and 1 more shared name), the record HG005#1#chr1")
  )
  for (case in cases) {
    result <- audit_graph(inputs$gfa, case[[1]], temp_dir = inputs$tmp)
    expect_identical(result$state, "invalid")
    lines <- loomwiseAudit:::duplicate_name_lines(result)
    expect_match(lines[1], paste0("2 files all contain ", case[[2]], " named in PanSN already ",
                                  "(sample#haplotype#name): read the files as named (mode none) ",
                                  "and give each assembly once (source2.fa repeats an earlier ",
                                  "file's names), e.g."),
                 fixed = TRUE)
    expect_false(any(grepl("pansn", lines, fixed = TRUE)))
    expect_true(any(grepl(lines[2], capture.output(print(result)), fixed = TRUE)))
    # Followed, the hint gives unique identifiers that are the graph's.
    followed <- audit_graph(inputs$gfa, eval(parse(text = trimws(lines[2]))),
                            temp_dir = inputs$tmp)
    expect_identical(followed$state, "completed")
    expect_identical(followed$outcomes$identifier, c("HG005#1#chr1", "HG005#1#chr2"))
    expect_identical(followed$outcomes$status, c("IDENTICAL", "IDENTICAL"))
    # The command line's sample sheet says the same.
    sheet <- file.path(dir, "sheet.tsv")
    cli <- loomwiseAudit:::duplicate_name_lines(result, loomwiseAudit:::cli_words)
    writeLines(sub("^    ", "", cli[-1]), sheet)
    from_sheet <- audit_graph(inputs$gfa, read_source_sheet(sheet), temp_dir = inputs$tmp)
    expect_identical(from_sheet$outcomes$status, c("IDENTICAL", "IDENTICAL"))
  }
})

test_that("a sample misspelt in the sheet of many graphs gives the corrected sheet row", {
  dir <- scratch_dir()
  inputs <- per_chromosome_inputs(dir)
  writeLines(c("path\tsample\thaplotype", "genome.fa\tHG01\t1"), file.path(dir, "typo.tsv"))
  jobs <- data.frame(gfa = inputs$gfa, sheet = file.path(dir, "typo.tsv"))
  audits <- audit_graphs(jobs)
  hints <- naming_hints(audits)
  # chr2, in two graphs, pairs in each; the records not in a graph pair by name and length.
  expect_identical(hints$graph, inputs$gfa[c(1, 2, 3, 3)])
  expect_identical(hints$graph_identifier, paste0("HG1#1#", c("chr1", "chr2", "chr2", "chr3")))
  expect_identical(hints$source_identifier, paste0("HG01#1#", c("chr1", "chr2", "chr2", "chr3")))
  expect_identical(unique(hints$paired_by), "name and length")
  expect_identical(unique(hints$call), sprintf(
    "fasta_source(\"%s\", mode = \"pansn\", sample = \"HG1\", haplotype = \"1\")",
    normalizePath(inputs$fasta)))
  # One graph of them says the same, without auditing the scope "sources".
  one <- audit_graph(inputs$gfa[1], read_source_sheet(file.path(dir, "typo.tsv")), scope = "graph")
  expect_identical(naming_hints(one)$call, hints$call[1])
  expect_false(any(grepl("scope = \"sources\"", capture.output(print(one)), fixed = TRUE)))
  printed <- capture.output(print(audits))
  expect_true(any(grepl("3 graph identifiers name a source record of the same length",
                        printed, fixed = TRUE)))
  expect_true(any(grepl("missing source: HG1#1#chr1, HG1#1#chr2, HG1#1#chr3", printed,
                        fixed = TRUE)))
  # The command line gives the row to put in the sheet, and its JSON the pairs.
  table <- file.path(dir, "jobs.tsv")
  writeLines(c("gfa\tsheet", paste0(basename(inputs$gfa), "\ttypo.tsv")), table)
  run <- run_exe(c("--jobs", table, "--json", file.path(dir, "all.json")))
  expect_identical(run$status, 1L)
  expect_true(any(grepl(paste0("    ", normalizePath(inputs$fasta), "\tpansn\tHG1\t1\t"),
                        run$stderr, fixed = TRUE)))
  back <- jsonlite::fromJSON(file.path(dir, "all.json"))
  expect_identical(back$naming_hints$source_identifier, hints$source_identifier)
})
