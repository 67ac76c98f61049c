# Audits the package's bundled example and prints what it found.
library(loomwiseAudit)
options(width = 120)
dir <- system.file("extdata", package = "loomwiseAudit")
sources <- c(
  fasta_source(file.path(dir, "example_A.fa"), mode = "pansn", sample = "A", haplotype = 1),
  fasta_source(file.path(dir, "example_B.fa.gz"))
)
print(sources)
cat("\n")
result <- audit_graph(file.path(dir, "example.gfa"), sources, statistics = "comprehensive")
print(summary(result))
cat("\nOutcomes:\n")
print(as.data.frame(result)[, c("identifier", "status", "record_type", "divergence_kind",
                                "source_position_1based", "edit_distance")], row.names = FALSE)
cat("\nA damaged copy of the graph is reported, not raised:\n")
print(audit_graph(file.path(dir, "example_invalid.gfa"), sources))
