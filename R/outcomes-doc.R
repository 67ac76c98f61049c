#' The outcome columns of an audit
#'
#' [as.data.frame()][as.data.frame.loomwise_audit()] of a completed audit has
#' one row per identifier that occurs in the graph or in the sources, sorted by
#' identifier, and the 41 columns below, in this order. Counts and positions
#' are doubles; texts are character.
#'
#' @section Statuses:
#' * `IDENTICAL`: the identifier has a traversal and a source sequence, and
#'   they do not differ. The traversal may still embed only part of the source:
#'   ranged walks address only their ranges (see `not_embedded`), and a walk
#'   without a range is compared from the source's first base and never for
#'   length, so one that spells a prefix of its source is identical (see
#'   `length_delta`). [print()][print.loomwise_audit()] flags both.
#' * `DIVERGENT`: both sides exist and differ; the `divergence_*` and position
#'   columns tell where first.
#' * `MISSING_PATH`: a source sequence without any P or W record of its
#'   identifier.
#' * `MISSING_SOURCE`: P or W records whose identifier no source record
#'   carries.
#'
#' @section Coordinates:
#' Columns ending in `_1based` count from 1; `source_start_0based` counts from
#' 0 and `source_end_0based_exclusive` is one past the last base, as in a W
#' record. Bases are compared and hashed after upper-casing; ambiguity codes
#' are counted, never matched as wildcards (`N` equals `N` only).
#'
#' @section Levels:
#' At `statistics = "basic"` the summary columns `source_ambiguous_bases`,
#' `ambiguous_columns`, `length_delta`, the nine base counters
#' (`matched` to `unaligned_divergent_graph`), `edit_distance` and
#' `alignment_status` are `NA` in every row. `graph_ambiguous_bases` and
#' `addressed_source_bases` are filled at both levels.
#'
#' @section Columns:
#' \describe{
#' \item{1. `identifier`}{The path name of a P record; `sample#haplotype#sequence` of a W record;
#'   the FASTA record name after its source's naming mode ([fasta_source()]). *`NA`: never.*}
#' \item{2. `source_index`}{Which file of `sources` carries the identifier, counted from 1. *`NA`:
#'   `MISSING_SOURCE`.*}
#' \item{3. `status`}{`IDENTICAL`, `DIVERGENT`, `MISSING_PATH` or `MISSING_SOURCE` (above). *`NA`:
#'   never.*}
#' \item{4. `record_type`}{`"P"` or `"W"`: the type of the identifier's record in the graph. *`NA`:
#'   `MISSING_PATH`.*}
#' \item{5. `source_start_0based`}{Smallest start of the identifier's walk ranges. *`NA`: not every
#'   record of the identifier is a W record with a range (paths, walks with `*` ranges), and for
#'   both missing statuses.*}
#' \item{6. `source_end_0based_exclusive`}{Largest end of the identifier's walk ranges. *`NA`: as
#'   `source_start_0based`.*}
#' \item{7. `source_length`}{Bases of the whole source sequence. *`NA`: `MISSING_SOURCE`.*}
#' \item{8. `graph_length`}{Bases spelled by all the identifier's records together. *`NA`:
#'   `MISSING_PATH`.*}
#' \item{9. `addressed_source_bases`}{Source bases the traversal claims: the sum of the walk ranges
#'   when every record has one, otherwise the whole source. 0 for both missing statuses. *`NA`:
#'   never.*}
#' \item{10. `divergence_kind`}{What the first difference is: `"BASE"`, a graph base that differs
#'   from its source base or lies beyond the source's end; `"END"`, a path that stops before its
#'   source does; `"RANGE_LENGTH"`, a ranged walk that spells more or fewer bases than its range.
#'   *`NA`: not `DIVERGENT`.*}
#' \item{11. `source_position_1based`}{Source position of the first difference. A graph that runs
#'   past its source's end gives `source_length + 1`; a path that stops short gives
#'   `graph_length + 1`. *`NA`: not `DIVERGENT`.*}
#' \item{12. `graph_position_1based`}{The same position: the graph is read in source coordinates.
#'   *`NA`: not `DIVERGENT`.*}
#' \item{13. `segment`}{Name of the segment whose base differs first, as the traversal writes it.
#'   *`NA`: kind is not `"BASE"`.*}
#' \item{14. `orientation`}{`"+"` or `"-"`: how that step reads the segment. *`NA`: kind is not
#'   `"BASE"`.*}
#' \item{15. `traversal_position_1based`}{Offset of the differing base within its step, in the
#'   step's reading direction. *`NA`: kind is not `"BASE"`.*}
#' \item{16. `segment_position_1based`}{The same base on the segment's stored sequence (for a `"-"`
#'   step, counted from the other end). *`NA`: kind is not `"BASE"`.*}
#' \item{17. `range_length`}{Length that the walk's range declares (end minus start). *`NA`: kind is
#'   not `"RANGE_LENGTH"`.*}
#' \item{18. `walk_length`}{Bases that walk spells. *`NA`: kind is not `"RANGE_LENGTH"`.*}
#' \item{19. `source_sha256`}{SHA-256 of the whole source sequence, lowercase hexadecimal. *`NA`:
#'   `MISSING_SOURCE`.*}
#' \item{20. `addressed_source_sha256`}{SHA-256 of the addressed source bases (the ranges' slices
#'   joined in order of start, or the whole source). *`NA`: both missing statuses.*}
#' \item{21. `graph_sha256`}{SHA-256 of the spelled graph sequence. For an identical traversal that
#'   addresses its whole source it equals `source_sha256`. *`NA`: `MISSING_PATH`.*}
#' \item{22. `source_blake3`}{BLAKE3 of the whole source sequence. *`NA`: `MISSING_SOURCE`.*}
#' \item{23. `addressed_source_blake3`}{BLAKE3 of the addressed source bases. *`NA`: both missing
#'   statuses.*}
#' \item{24. `graph_blake3`}{BLAKE3 of the spelled graph sequence. *`NA`: `MISSING_PATH`.*}
#' \item{25. `source_ambiguous_bases`}{Bases of the whole source other than A, C, G and T. 0 for
#'   `MISSING_SOURCE`. *`NA`: basic level.*}
#' \item{26. `graph_ambiguous_bases`}{Spelled graph bases other than A, C, G and T; for a divergent
#'   pair whose alignment hit the cell limit, counted over the records spelled until then. 0 for
#'   `MISSING_PATH`. *`NA`: never.*}
#' \item{27. `ambiguous_columns`}{Alignment columns that involve an ambiguous base; for an identical
#'   pair, its ambiguous graph bases. 0 where no alignment ran. *`NA`: basic level.*}
#' \item{28. `length_delta`}{`graph_length` minus `addressed_source_bases`: negative for a walk
#'   without a range that spells only a prefix of its source. *`NA`: basic level; both missing
#'   statuses.*}
#' \item{29. `matched`}{Aligned columns whose bases are equal; `graph_length` for an identical pair.
#'   *`NA`: basic level.*}
#' \item{30. `substituted`}{Aligned columns whose bases differ. *`NA`: basic level.*}
#' \item{31. `source_only`}{Source bases aligned to no graph base. *`NA`: basic level.*}
#' \item{32. `graph_only`}{Graph bases aligned to no source base. *`NA`: basic level.*}
#' \item{33. `not_embedded`}{Source bases that no traversal addresses:
#'   `source_length - addressed_source_bases`. 0 for both missing statuses. *`NA`: basic level.*}
#' \item{34. `missing_path_bases`}{`source_length` of a `MISSING_PATH` row, 0 otherwise. *`NA`:
#'   basic level.*}
#' \item{35. `missing_source_bases`}{`graph_length` of a `MISSING_SOURCE` row, 0 otherwise. *`NA`:
#'   basic level.*}
#' \item{36. `unaligned_divergent_source`}{Addressed source bases of a divergent pair that was not
#'   aligned (limit or memory), 0 otherwise. *`NA`: basic level.*}
#' \item{37. `unaligned_divergent_graph`}{Graph bases of such a pair, 0 otherwise. *`NA`: basic
#'   level.*}
#' \item{38. `edit_distance`}{`substituted + source_only + graph_only`; 0 for an identical pair.
#'   *`NA`: basic level; both missing statuses; a divergent pair left unaligned.*}
#' \item{39. `alignment_status`}{`"not_applicable"` (one side missing), `"not_required"`
#'   (identical), `"complete"`, `"limit_exceeded"` (the alignments of the identifier needed more
#'   than `alignment_max_cells`), `"memory_limit_exceeded"` (source and graph together exceed
#'   `memory_bytes`). *`NA`: basic level.*}
#' \item{40. `embedded_bases`}{Source bases the graph holds: `graph_length`, which falls short of
#'   `source_length` when ranged walks leave parts of the source out or a walk without a range
#'   spells only a prefix. *`NA`: not `IDENTICAL`.*}
#' \item{41. `bases_past_source_end`}{Graph bases beyond the source's last base when the first
#'   difference is the first of them: the traversal spells its whole source and goes on
#'   (`graph_length - source_length`). *`NA`: not `DIVERGENT`, or the first difference is
#'   elsewhere.*}
#' }
#'
#' @seealso [audit_graph()], [print.loomwise_audit()], [plot.loomwise_audit()].
#' @examples
#' dir <- system.file("extdata", package = "loomwiseAudit")
#' src <- c(
#'   fasta_source(file.path(dir, "example_A.fa"), mode = "pansn", sample = "A",
#'                haplotype = 1),
#'   fasta_source(file.path(dir, "example_B.fa.gz"))
#' )
#' out <- as.data.frame(audit_graph(file.path(dir, "example.gfa"), src,
#'                                  statistics = "comprehensive"))
#' out[, c("identifier", "status", "source_length", "graph_length",
#'         "divergence_kind", "source_position_1based")]
#' @name loomwise_outcomes
#' @aliases outcome_columns
NULL
