# The record of one audit run that travels with its result: what was audited, with which
# package version, when, and how long each engine stage took.
run_record <- function(request, started, stage_seconds) {
  sources <- request$sources
  column <- function(field) vapply(sources, function(s) s[[field]], character(1))
  list(
    package_version = as.character(utils::packageVersion("loomwiseAudit")),
    gfa = request$gfa,
    sources = data.frame(path = column("path"), mode = column("mode"),
                         sample = column("sample"), haplotype = column("haplotype"),
                         prefix = column("prefix"), stringsAsFactors = FALSE),
    started = format(started, "%Y-%m-%dT%H:%M:%SZ", tz = "UTC"),
    seconds = stage_seconds
  )
}
