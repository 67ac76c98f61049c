# What the installed package can do so far.
library(loomwiseAudit)
cat("loomwiseAudit", format(packageVersion("loomwiseAudit")), "is installed.\n")
routines <- getDLLRegisteredRoutines("loomwiseAudit")$.Call
cat("Registered native routines:", length(routines), "\n")
