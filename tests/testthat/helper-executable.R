# The command line runs through R's own Rscript: R CMD check puts a stub Rscript first on the
# PATH that refuses to run without a path, and the executable's `#!/usr/bin/env Rscript` would
# find it.
rscript <- function() file.path(R.home("bin"), "Rscript")
