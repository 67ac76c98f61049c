# The differences of real audits (see divergent_graph()), checked against the edits made to the
# graph and through the formats' own readers.

test_that("the audit lists every edit made, located on the source, the graph and its steps", {
  dir <- scratch_dir()
  m <- divergent_graph(dir)
  r <- audit_graph(m$gfa, m$sources, temp_dir = dir)
  d <- differences(r)
  located <- c("segment", "orientation", "segment_position_1based", "note")
  expected <- m$result$differences
  expect_identical(d[setdiff(names(d), located)], expected[setdiff(names(d), located)])
  expect_identical(r$traversal_spans, m$result$traversal_spans)
  # Applying the rows to the source gives the spelled sequence, case kept where it is the same.
  records <- stats::setNames(unlist(m$records, use.names = FALSE),
                             paste0("HG002#", rep(1:2, lengths(m$records)), "#",
                                    unlist(lapply(m$records, names))))
  expect_identical(lapply(rebuilt_from_rows(d, r$traversal_spans, records), toupper),
                   lapply(m$spelled[names(m$spelled)], toupper))
  # Where each graph side begins: 10-base segments, steps 4 and 8 of HG002#2#chr1 reversed (a
  # reversed step's first base is its stored sequence's last).
  edits <- d[d$kind %in% c("SUBSTITUTION", "INSERTION", "DELETION"), ]
  expect_identical(paste0(edits$segment, edits$orientation, ":", edits$segment_position_1based),
                   c("HG002_1_chr1.1.4+:1", "HG002_1_chr1.1.8+:1", "HG002_1_chr1.1.12+:1",
                     "HG002_1_chr1.1.19+:1", "HG002_1_chr2.2.3+:1", "HG002_2_chr1.1.1+:1",
                     "HG002_2_chr1.1.4-:5", "HG002_2_chr1.1.8-:10", "HG002_2_chr1.1.11+:3",
                     "HG002_2_chr1.1.15+:9"))
  expect_true(all(is.na(d$note)))
  # Under the scope "graph" the record no traversal names is still a MISSING_PATH row.
  g <- audit_graph(m$gfa, m$sources, scope = "graph", temp_dir = dir)
  expect_identical(g$not_in_graph$identifier, "HG002#1#chr3")
  expect_identical(differences(g), d)
  expect_null(audit_graph(m$gfa, m$sources, differences = FALSE, temp_dir = dir)$differences)
})

test_that("bcftools checks the VCF of each source file and rebuilds its traversals from it", {
  skip_if_not(has_bcftools(), "bcftools is not installed")
  dir <- scratch_dir()
  m <- divergent_graph(dir)
  r <- audit_graph(m$gfa, m$sources, temp_dir = dir)
  written <- write_differences(r, file.path(dir, "{source}.vcf"), "vcf")
  expect_identical(basename(written), c("source1.vcf", "source2.vcf"))
  for (i in 1:2) {
    check <- bcftools_ok("norm", "--check-ref", "e", "-f", shQuote(m$fastas[i]), "-o",
                         "/dev/null", shQuote(written[i]))
    expect_identical(check$status, 0L, info = paste(check$output, collapse = "\n"))
    rebuilt <- bcftools_consensus(written[i], m$fastas[i])
    expect_identical(names(rebuilt), names(m$records[[i]]))
    ids <- paste0("HG002#", i, "#", names(rebuilt))
    whole <- ids %in% names(m$spelled) & ids != "HG002#1#chr2"
    expect_identical(unname(rebuilt[whole]), toupper(unname(unlist(m$spelled[ids[whole]]))))
    # Records no traversal names and source bases no walk embeds are left as they are.
    expect_identical(unname(rebuilt[!(ids %in% names(m$spelled))]),
                     toupper(unname(m$records[[i]][!(ids %in% names(m$spelled))])))
  }
  # chr2's walks (5-40 and 60-100) hold a substitution only: their slices of the rebuilt record.
  chr2 <- bcftools_consensus(written[1], m$fastas[1])[["chr2"]]
  expect_identical(paste(substring(chr2, c(6, 61), c(40, 100)), collapse = ""),
                   toupper(m$spelled[["HG002#1#chr2"]]))
})

test_that("BED, PAF and JSON of an audit hold its rows, spans and tables", {
  dir <- scratch_dir()
  m <- divergent_graph(dir)
  r <- audit_graph(m$gfa, m$sources, temp_dir = dir)
  d <- differences(r)
  beds <- write_differences(r, file.path(dir, "{source}.bed"), "bed")
  pafs <- write_differences(r, file.path(dir, "{source}.paf"), "paf")
  for (i in 1:2) {
    back <- utils::read.delim(beds[i], header = FALSE, colClasses = c("character", "numeric",
                                                                      "numeric", "character"))
    mine <- d[d$source_index == i, ]
    expect_identical(unname(as.list(back)), unname(as.list(mine[c(
      "source_record", "source_start_0based", "source_end_0based_exclusive", "kind")])))
    lines <- readLines(pafs[i])
    spans <- r$traversal_spans[startsWith(r$traversal_spans$identifier, paste0("HG002#", i)), ]
    expect_identical(sub("\t.*", "", lines), spans$identifier)
    check_paf(lines, m, m$records[[i]])
  }
  expect_match(readLines(pafs[2]),
               "\tchr1\t150\t0\t150\t144\t152\t255\tNM:i:8\tcg:Z:1X34=1X34=2I30=3D46=1X$")
  json <- file.path(dir, "r.json")
  write_audit(r, json, "json")
  back <- jsonlite::fromJSON(json)
  expect_identical(back$differences$kind, d$kind)
  expect_equal(as.numeric(back$differences$source_start_0based), d$source_start_0based)
  expect_identical(back$differences$graph_bases, d$graph_bases)
  expect_identical(back$traversal_spans$identifier, r$traversal_spans$identifier)
  expect_identical(back$traversal_spans$complete, r$traversal_spans$complete)
})

test_that("audit_graphs(): every graph's rows; a record missing once, and only from all graphs", {
  dir <- scratch_dir()
  m <- divergent_graph(dir)
  # A second graph holds HG002#2#chr1 as its source has it, and nothing of hap1.
  second <- file.path(dir, "second.gfa")
  writeLines(c("H\tVN:Z:1.1", paste0("S\tx\t", m$records[[2]][["chr1"]]),
               "P\tHG002#2#chr1\tx+\t*"), second)
  jobs <- data.frame(gfa = c(m$gfa, second))
  jobs$sources <- rep(list(m$sources), 2)
  audits <- audit_graphs(jobs, temp_dir = dir)
  d <- differences(audits)
  one <- differences(audit_graph(m$gfa, m$sources, temp_dir = dir))
  expect_identical(d[d$graph == m$gfa, -1], one, ignore_attr = TRUE)
  expect_identical(d$identifier[d$graph == second],
                   c("HG002#1#chr1", "HG002#1#chr2", "HG002#1#chr3"))
  expect_identical(unique(d$kind[d$graph == second]), "MISSING_PATH")
  bed <- file.path(dir, "hap1.bed")
  write_differences(audits, bed, "bed", source = 1)
  expect_identical(sub("\t.*\t", " ", readLines(bed)),
                   paste(c("chr1", "chr1", "chr1", "chr1", "chr2", "chr2", "chr2", "chr2", "chr3"),
                         c("SUBSTITUTION", "DELETION", "SUBSTITUTION", "INSERTION",
                           "NOT_EMBEDDED", "NOT_EMBEDDED", "SUBSTITUTION", "NOT_EMBEDDED",
                           "MISSING_PATH")))
  expect_output(print(audits), "graph.gfa: HG002#2#chr1: 3 substitutions, 1 insertion, 1 deletion")
})

test_that("the command line writes every format to files and one of them to -", {
  dir <- scratch_dir()
  m <- divergent_graph(dir)
  sheet <- file.path(dir, "sheet.tsv")
  writeLines(c("path\tmode\tsample\thaplotype",
               paste(m$fastas, "pansn", "HG002", 1:2, sep = "\t")), sheet)
  out <- file.path(dir, "out")
  dir.create(out)
  run <- run_exe(c("--gfa", m$gfa, "--sheet", sheet, "--temp-dir", dir, "--quiet",
                   "--differences", file.path(out, "all.tsv"),
                   "--vcf", file.path(out, "{source}.vcf"), "--bed", file.path(out, "{source}.bed"),
                   "--paf", file.path(out, "{source}.paf")), dir)
  expect_identical(run$status, 1L)
  r <- audit_graph(m$gfa, read_source_sheet(sheet), temp_dir = dir)
  mine <- file.path(dir, "mine")
  dir.create(mine)
  write_differences(r, file.path(mine, "all.tsv"))
  for (f in c("vcf", "bed", "paf")) write_differences(r, file.path(mine, paste0("{source}.", f)), f)
  expect_setequal(list.files(out), list.files(mine))
  for (f in list.files(mine)) {
    expect_identical(readLines(file.path(out, f)), readLines(file.path(mine, f)), info = f)
  }
  # Standard output: the table of every source, or one format of one source file.
  tsv <- run_exe(c("--gfa", m$gfa, "--sheet", sheet, "--temp-dir", dir, "--quiet",
                   "--differences", "-"), dir)
  expect_identical(tsv$stdout, readLines(file.path(mine, "all.tsv")))
  refused <- run_exe(c("--gfa", m$gfa, "--sheet", sheet, "--temp-dir", dir, "--paf", "-"), dir)
  expect_identical(refused$status, 3L)
  expect_match(paste(refused$stderr, collapse = "\n"),
               "--paf - describes one source file and there are 2: put \\{source\\} in a file name")
  writeLines(c("path\tmode\tsample\thaplotype", paste(m$fastas[2], "pansn", "HG002", 2,
                                                     sep = "\t")), sheet)
  one <- run_exe(c("--gfa", m$gfa, "--sheet", sheet, "--temp-dir", dir, "--quiet", "--paf", "-"),
                 dir)
  expect_identical(one$status, 1L)
  paf <- file.path(mine, "one.paf")
  write_differences(audit_graph(m$gfa, read_source_sheet(sheet), temp_dir = dir), paf, "paf")
  expect_identical(one$stdout, readLines(paf))
  expect_match(one$stdout, "^HG002#2#chr1\t")
})
