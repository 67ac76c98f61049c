# The differences of an audit and their formats, on results made by hand from known sequences.

# Each case: edits on a 60-base record chr1 (a second record chr2 stays identical).
vcf_cases <- list(
  snv_first_middle_last = list(edit(0, 1, "N"), edit(30, 31, "X"), edit(59, 60, "Z")),
  mnp = list(edit(10, 13, "ZZZ"), edit(20, 22, "XX")),
  insertion_first_middle_last = list(edit(0, 0, "GG"), edit(25, 25, "TTTT"), edit(60, 60, "A")),
  deletion_first_middle_last = list(edit(0, 2, ""), edit(25, 35, ""), edit(57, 60, "")),
  complex = list(edit(0, 3, "T"), edit(20, 21, "GGG"), edit(58, 60, "CCC")),
  touching = list(edit(5, 8, ""), edit(8, 8, "AA"), edit(20, 21, "X"), edit(21, 24, ""),
                  edit(40, 41, "X"), edit(41, 41, "TT")),
  whole_start_deleted_then_inserted = list(edit(0, 4, ""), edit(4, 4, "CCCC"))
)

test_that("the VCF passes bcftools' reference check and rebuilds every traversal", {
  skip_if_not(has_bcftools(), "bcftools is not installed")
  for (name in names(vcf_cases)) {
    dir <- scratch_dir()
    # Lower case in the source: REF is written upper case, which bcftools compares as equal.
    src <- c(chr1 = tolower(random_bases(60, 3)), chr2 = random_bases(40, 4))
    # A substitution's bases differ from the source's at every position.
    edits <- lapply(vcf_cases[[name]], function(e) {
      if (nchar(e$bases) == e$end - e$start) {
        e$bases <- chartr("ACGT", "CGTA", toupper(substr(src[["chr1"]], e$start + 1, e$end)))
      }
      e
    })
    m <- hand_made_audit(dir, list(src), edits = list(chr1 = edits))
    vcf <- file.path(dir, "d.vcf")
    write_differences(m$result, vcf, "vcf")
    check <- bcftools_ok("norm", "--check-ref", "e", "-f", shQuote(m$fastas), "-o", "/dev/null",
                         shQuote(vcf))
    expect_identical(check$status, 0L, info = paste(name, paste(check$output, collapse = "\n")))
    rebuilt <- bcftools_consensus(vcf, m$fastas)
    expect_identical(rebuilt[c("chr1", "chr2")], toupper(unlist(m$spelled))[c("chr1", "chr2")],
                     info = name)
  }
})

test_that("PanSN sources give one VCF per file, named by the file's own records", {
  skip_if_not(has_bcftools(), "bcftools is not installed")
  dir <- scratch_dir()
  files <- list(c(chr1 = random_bases(80, 5), chr2 = random_bases(30, 6)),
                c(chr1 = random_bases(80, 7)))
  naming <- list(list(mode = "pansn", sample = "HG002", haplotype = "1"),
                 list(mode = "pansn", sample = "HG002", haplotype = "2"))
  m <- hand_made_audit(dir, files, naming = naming, edits = list(
    "HG002#1#chr1" = list(edit(10, 11, "A"), edit(40, 40, "CCC")),
    "HG002#2#chr1" = list(edit(0, 5, ""), edit(70, 72, "T"))))
  expect_error(write_differences(m$result, file.path(dir, "one.vcf"), "vcf"), "\\{source\\}")
  written <- write_differences(m$result, file.path(dir, "out.{source}.vcf"), "vcf")
  expect_identical(basename(written), c("out.source1.vcf", "out.source2.vcf"))
  for (i in 1:2) {
    lines <- readLines(written[i])
    expect_true(all(sub("\t.*", "", grep("^[^#]", lines, value = TRUE)) == "chr1"))
    rebuilt <- bcftools_consensus(written[i], m$fastas[i])
    ids <- paste0("HG002#", i, "#", names(rebuilt))
    expect_identical(unname(rebuilt), unname(toupper(unlist(m$spelled[ids]))))
  }
  expect_true(any(grepl("^##contig=<ID=chr2,length=30>$", readLines(written[1]))))
  # One file picked by its number or its path.
  one <- file.path(dir, "two.vcf")
  write_differences(m$result, one, "vcf", source = m$fastas[2])
  expect_identical(readLines(one), readLines(written[2]))
  expect_error(write_differences(m$result, one, "vcf", source = 3), "source numbers from 1 to 2")
})

test_that("cut bases: a deletion becomes <DEL>, which bcftools applies; other cut edits warn", {
  skip_if_not(has_bcftools(), "bcftools is not installed")
  dir <- scratch_dir()
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(100, 8))), edits = list(chr1 = list(
    edit(10, 40, "", cut = TRUE), edit(60, 60, "ACGTACGTAC", cut = TRUE))))
  vcf <- file.path(dir, "d.vcf")
  expect_warning(write_differences(m$result, vcf, "vcf"),
                 "1 difference could not be written to the VCF: INSERTION at chr1:61, bases cut")
  body <- grep("^[^#]", readLines(vcf), value = TRUE)
  expect_length(body, 1L)
  expect_match(body, "\t10\t.\t[ACGT]\t<DEL>\t.*SVTYPE=DEL;END=40;SVLEN=-30$")
  # Without the insertion that could not be written, the rest is exact.
  expected <- m$spelled$chr1
  expected <- paste0(substr(expected, 1, 30), substr(expected, 41, nchar(expected)))
  expect_identical(unname(bcftools_consensus(vcf, m$fastas)), expected)
})

test_that("the BED lists every row on the source, an insertion as an empty interval", {
  dir <- scratch_dir()
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(50, 9), chr2 = random_bases(20, 10),
                                   chrM = random_bases(16, 11))),
                       edits = list(chr1 = list(edit(5, 5, "AA"), edit(30, 33, ""))),
                       ranges = list(chr2 = list(c(2, 8), c(12, 20))), untraversed = "chrM")
  bed <- file.path(dir, "d.bed")
  write_differences(m$result, bed, "bed")
  back <- utils::read.delim(bed, header = FALSE, col.names = c("chrom", "start", "end", "name"),
                            colClasses = c("character", "numeric", "numeric", "character"))
  expect_identical(back, data.frame(
    chrom = c("chr1", "chr1", "chr2", "chr2", "chrM"), start = c(5, 30, 0, 8, 0),
    end = c(5, 33, 2, 12, 16),
    name = c("INSERTION", "DELETION", "NOT_EMBEDDED", "NOT_EMBEDDED", "MISSING_PATH"),
    stringsAsFactors = FALSE))
})

test_that("PAF: one line per traversal record whose CIGAR adds up to both spans", {
  dir <- scratch_dir()
  src <- c(chr1 = random_bases(120, 12), chr2 = random_bases(90, 13), chr3 = random_bases(30, 14))
  m <- hand_made_audit(dir, list(src), edits = list(
    chr1 = list(edit(0, 2, ""), edit(10, 11, "A"), edit(50, 50, "GGG"), edit(80, 84, "T"),
                edit(119, 120, "CC")),
    chr2 = list(edit(15, 16, "T"), edit(60, 65, ""))),
    ranges = list(chr2 = list(c(5, 40), c(50, 90))))
  paf <- file.path(dir, "d.paf")
  write_differences(m$result, paf, "paf")
  lines <- readLines(paf)
  expect_length(lines, 4L)
  expect_identical(sub("\t.*", "", lines), c("chr1", "chr2", "chr2", "chr3"))
  check_paf(lines, m, src)
  # The second walk of chr2 starts on the spelled sequence where the first one ended.
  f <- strsplit(lines[3], "\t", fixed = TRUE)[[1]]
  expect_identical(f[c(3, 4, 8, 9)], c("35", "70", "50", "90"))
  expect_match(lines[4], "\t30\t30\t255\tNM:i:0\tcg:Z:30=$")
})

test_that("a traversal record whose list was cut is left out of the PAF, and the VCF warns", {
  dir <- scratch_dir()
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(40, 15), chr2 = random_bases(40, 16))),
                       edits = list(chr1 = list(edit(3, 4, "A")), chr2 = list(edit(3, 4, "A"))),
                       list_cut = "chr1")
  paf <- file.path(dir, "d.paf")
  expect_warning(write_differences(m$result, paf, "paf"), "chr1 \\(record 1\\)")
  expect_identical(sub("\t.*", "", readLines(paf)), "chr2")
  expect_warning(write_differences(m$result, file.path(dir, "d.vcf"), "vcf"),
                 "differences of chr1 were listed only in part")
  # The note may be on an uncovered interval, the last row of a list cut in a ranged walk.
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(40, 15))),
                       edits = list(chr1 = list(edit(3, 4, "A"), edit(30, 30, "GG"))),
                       ranges = list(chr1 = list(c(0, 30))), list_cut = "chr1")
  expect_identical(m$result$differences$kind[3], "NOT_EMBEDDED")
  expect_warning(write_differences(m$result, file.path(dir, "d.vcf"), "vcf"),
                 "differences of chr1 were listed only in part")
  expect_output(print(m$result), paste0("chr1: 1 substitution, 1 insertion \\(list cut: 7 ",
                                        "further differences not listed\\)\n.*\n +before 31 +",
                                        "INSERTION"))
  # An insertion after a record's last base stands after it (there is no base to stand before).
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(40, 15))),
                       edits = list(chr1 = list(edit(40, 40, "GG"))))
  expect_output(print(m$result), "\n +after 40 +INSERTION +0>2")
})

test_that("differences() of many graphs has every graph's rows, and print() shows them", {
  dir <- scratch_dir()
  a <- hand_made_audit(dir, list(c(chr1 = random_bases(40, 17))),
                       edits = list(chr1 = list(edit(3, 4, "A"), edit(20, 25, ""))))
  expect_output(print(a$result), paste0("chr1: 1 substitution, 1 deletion\n +4 +SUBSTITUTION ",
                                        "1>1 +[ACGT]>A\n +21-25 +DELETION +5>0"))
  b <- a$result
  b$differences <- b$differences[2, ]
  results <- list(list(result = a$result, error = NA_character_, seconds = 0),
                  list(result = NULL, error = "failed", seconds = 0),
                  list(result = b, error = NA_character_, seconds = 0))
  audits <- loomwiseAudit:::gather_audits(c("g1.gfa", "g2.gfa", "g3.gfa"), results)
  d <- differences(audits)
  expect_identical(d$graph, c("g1.gfa", "g1.gfa", "g3.gfa"))
  expect_identical(d[, -1], rbind(a$result$differences, b$differences, make.row.names = FALSE))
  expect_output(print(audits), "g3.gfa: chr1: 1 deletion")
  expect_error(differences(structure(list(state = "completed"), class = "loomwise_audit")),
               "differences = TRUE")
})

test_that("the JSON result holds the differences and spans, names encoded as elsewhere", {
  skip_if_not_installed("jsonlite")
  dir <- scratch_dir()
  m <- hand_made_audit(dir, list(c("chr%1" = random_bases(40, 18))),
                       edits = list("chr%1" = list(edit(3, 4, "A"), edit(10, 10, "TT"))))
  json <- file.path(dir, "r.json")
  write_audit(m$result, json, "json")
  back <- jsonlite::fromJSON(json)
  d <- back$differences
  expect_identical(unique(d$identifier), "chr%251")
  expect_identical(utils::URLdecode(unique(d$identifier)), "chr%1")
  expected <- m$result$differences
  expect_identical(d$kind, expected$kind)
  expect_equal(as.numeric(d$graph_end_0based_exclusive), expected$graph_end_0based_exclusive)
  expect_identical(d$graph_bases, expected$graph_bases)
  expect_identical(back$traversal_spans$complete, TRUE)
})

test_that("TSV and standard output; writing checks every target first", {
  dir <- scratch_dir()
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(40, 19))),
                       edits = list(chr1 = list(edit(3, 4, "A"))))
  tsv <- file.path(dir, "d.tsv")
  write_differences(m$result, tsv)
  back <- utils::read.delim(tsv, na.strings = "NA", colClasses = vapply(
    loomwiseAudit:::empty_differences(), function(c) class(c)[1], ""))
  back$source_bases[is.na(back$source_bases)] <- ""
  expect_identical(back, m$result$differences)
  expect_error(write_differences(m$result, dir, "bed"), "it is a folder")
  expect_error(write_differences(m$result, "-", "tsv", source = 1), "TSV holds every source")
})

test_that("plot() marks every difference and keys the kinds it drew", {
  dir <- scratch_dir()
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(400, 20), chr2 = random_bases(300, 21))),
                       edits = list(chr1 = list(edit(10, 11, "A"), edit(100, 100, "TT"),
                                                edit(200, 240, ""))),
                       ranges = list(chr2 = list(c(0, 100), c(150, 300))))
  keys <- loomwiseAudit:::legend_keys(m$result$outcomes, m$result$differences)
  expect_true(all(c("SUBSTITUTION", "INSERTION", "DELETION") %in% keys$kinds))
  expect_false("COMPLEX" %in% keys$kinds)
  withr::with_pdf(NULL, expect_identical(plot(m$result), c("chr2", "chr1")))
})

test_that("audit_graph() and audit_graphs() take `differences` as one flag", {
  expect_identical(formals(audit_graph)$differences, TRUE)
  expect_error(audit_graph(extdata("example.gfa"), example_sources(), differences = NA),
               "`differences` must be TRUE or FALSE")
  expect_error(loomwiseAudit:::check_job_arguments(list(differences = "yes")),
               "`differences` must be TRUE or FALSE")
  expect_identical(loomwiseAudit:::check_job_arguments(list(differences = FALSE)),
                   list(differences = FALSE))
  # An audit that did not list them says how to.
  r <- audit_graph(extdata("example.gfa"), example_sources(), differences = FALSE)
  expect_null(r$differences)
  expect_error(write_differences(r, tempfile(), "bed"), "differences = TRUE")
})

test_that("with its differences listed, a divergent path's bar spans its source and what it adds", {
  dir <- scratch_dir()
  m <- hand_made_audit(dir, list(c(chr1 = random_bases(100, 22), chr2 = random_bases(50, 23),
                                   chr3 = random_bases(50, 24), chr4 = random_bases(40, 25))),
                       edits = list(chr1 = list(edit(20, 60, "")),
                                    chr2 = list(edit(10, 11, "A"), edit(50, 50, "GGG")),
                                    chr3 = list(edit(5, 6, "T"), edit(48, 50, "CCCC"))))
  out <- m$result$outcomes
  expect_identical(out$graph_length, c(60, 53, 52, 40))
  # The deletion is a gap inside a bar as long as the source; bases added after the end overshoot.
  expect_identical(loomwiseAudit:::bar_ends(out, m$result$differences), c(100, 53, 52, 40))
  expect_identical(loomwiseAudit:::bar_ends(out, NULL), out$graph_length)
  cut <- m$result$differences
  cut$note[cut$identifier == "chr1"] <- "list cut: further differences not counted"
  expect_identical(loomwiseAudit:::bar_ends(out, cut), c(60, 53, 52, 40))
  expect_identical(loomwiseAudit:::bar_ends(out, cut[cut$kind == "MISSING_PATH", ]),
                   out$graph_length)
})
