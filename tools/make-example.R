# Writes the bundled example under inst/extdata: a small graph with paths and walks and the
# FASTA sources it was built from, arranged so that an audit shows every outcome status:
#   A#1#chr1, A#1#chr2  P records, identical to their source (example_A.fa, PanSN sample A)
#   B#1#chr1            ranged W record through a variant segment, identical
#   B#1#chr2            W record of reverse steps; its source carries one substitution
#   C#1#chr1            W record whose identifier no source carries (missing source)
#   A#1#chrM            source record without a traversal (missing path)
# Run from the package root: Rscript tools/make-example.R
set.seed(20261216)
bases <- function(n) paste(sample(c("A", "C", "G", "T"), n, replace = TRUE), collapse = "")
revcomp <- function(s) {
  paste(rev(strsplit(chartr("ACGTacgt", "TGCAtgca", s), "")[[1]]), collapse = "")
}
chunk <- function(s, from, to) substr(s, from, to)
wrap <- function(s, width = 60) {
  starts <- seq(1, nchar(s), by = width)
  substring(s, starts, pmin(starts + width - 1, nchar(s)))
}

chr1 <- bases(120)
chr2 <- bases(80)
chrM <- bases(40)
seg <- c(
  "1" = chunk(chr1, 1, 30), "2" = chunk(chr1, 31, 60), "3" = chunk(chr1, 61, 90),
  "4" = chunk(chr1, 91, 120), "6" = chunk(chr2, 1, 40), "7" = chunk(chr2, 41, 80)
)
# Segment 5 is segment 2 with one substitution: sample B's chr1 goes through it.
variant <- seg[["2"]]
substr(variant, 11, 11) <- if (substr(variant, 11, 11) == "A") "G" else "A"
seg[["5"]] <- variant
seg <- seg[order(as.integer(names(seg)))]
b_chr1 <- paste0(seg[["1"]], seg[["5"]], seg[["3"]], seg[["4"]])
# B's chr2 is A's chr2 read backwards, with a substitution at position 50 of the source.
b_chr2 <- revcomp(chr2)
substr(b_chr2, 50, 50) <- if (substr(b_chr2, 50, 50) == "C") "T" else "C"

out <- file.path("inst", "extdata")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
gfa <- c(
  "H\tVN:Z:1.1",
  sprintf("S\t%s\t%s", names(seg), seg),
  "L\t1\t+\t2\t+\t0M", "L\t2\t+\t3\t+\t0M", "L\t3\t+\t4\t+\t0M", "L\t1\t+\t5\t+\t0M",
  "L\t5\t+\t3\t+\t0M", "L\t6\t+\t7\t+\t0M",
  "P\tA#1#chr1\t1+,2+,3+,4+\t*",
  "P\tA#1#chr2\t6+,7+\t0M",
  sprintf("W\tB\t1\tchr1\t0\t%d\t>1>5>3>4", nchar(b_chr1)),
  "W\tB\t1\tchr2\t*\t*\t<7<6",
  "W\tC\t1\tchr1\t*\t*\t>1>2>3"
)
writeLines(gfa, file.path(out, "example.gfa"))
writeLines(c(">chr1 sample A, first haplotype", wrap(tolower(chr1)), ">chr2", wrap(chr2),
             ">chrM", wrap(chrM)), file.path(out, "example_A.fa"))
con <- gzfile(file.path(out, "example_B.fa.gz"), "w")
writeLines(c(">B#1#chr1", wrap(b_chr1), ">B#1#chr2", wrap(b_chr2)), con)
close(con)

# A damaged copy of the graph, to show diagnostics: a segment with a U, a path through a segment
# that does not exist, and a walk whose range runs past the end of its source.
broken <- gfa
broken[broken == sprintf("S\t4\t%s", seg[["4"]])] <- sprintf("S\t4\t%sU", seg[["4"]])
broken <- c(broken, "P\tA#1#chr3\t1+,9+\t*", "W\tB\t1\tchr2\t0\t500\t>6>7")
broken <- broken[broken != "W\tB\t1\tchr2\t*\t*\t<7<6"]
writeLines(broken, file.path(out, "example_invalid.gfa"))
