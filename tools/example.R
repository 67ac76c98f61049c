# What the installed package can do so far: align two sequences, and check the temporary store.
library(loomwiseAudit)
cat("loomwiseAudit", format(packageVersion("loomwiseAudit")), "\n\n")
source <- "GATTACAGATTACAGATTACA"
graph <- "GATTACAGATACAGATTTCA"
cat("Aligning\n  source", source, "\n  graph ", graph, "\n")
str(align_sequences(source, graph, max_cells = 1e6))
cat("\nWith too few cells there is no result:\n")
print(align_sequences(source, graph, max_cells = 5))
cat("\nTemporary store in tempdir():\n")
str(check_temp_store())
