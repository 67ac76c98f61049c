# Per-chromosome graphs over one whole-genome FASTA, for the tests of many graphs at once and for
# tools/slurm-check.R (base R only, so that the check can source it).

# Three per-chromosome graphs over one genome of four contigs: chr1 and chr2 spelled exactly,
# chr3 with one substituted base, chrUn in no graph. chr2 is embedded twice (two graphs).
per_chromosome_inputs <- function(dir) {
  set.seed(3)
  contig <- function(n) paste(sample(c("A", "C", "G", "T"), n, replace = TRUE), collapse = "")
  genome <- c(chr1 = contig(120), chr2 = contig(90), chr3 = contig(60), chrUn = contig(30))
  fasta <- file.path(dir, "genome.fa")
  writeLines(c(rbind(paste0(">", names(genome)), genome)), fasta)
  graph <- function(name, sequences) {
    path <- file.path(dir, paste0(name, ".gfa"))
    lines <- character()
    for (i in seq_along(sequences)) {
      s <- sequences[[i]]
      half <- nchar(s) %/% 2
      ids <- paste0(names(sequences)[i], c("a", "b"))
      lines <- c(lines, sprintf("S\t%s\t%s", ids, c(substr(s, 1, half), substring(s, half + 1))),
                 sprintf("W\tHG1\t1\t%s\t*\t*\t>%s>%s", names(sequences)[i], ids[1], ids[2]))
    }
    writeLines(lines, path)
    path
  }
  chr3 <- genome[["chr3"]]
  substr(chr3, 10, 10) <- if (substr(chr3, 10, 10) == "A") "C" else "A"
  list(fasta = fasta,
       gfa = c(graph("chr1", genome["chr1"]), graph("chr2", genome["chr2"]),
               graph("chr23", list(chr2 = genome[["chr2"]], chr3 = chr3))))
}
