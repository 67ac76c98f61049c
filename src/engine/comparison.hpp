// Compares the two sides of one identifier: the graph side (its P record, its W record without
// a range, or its ranged records: W records or path fragments) spelled from the segments, and the
// source record of the same identifier. Records the first difference, hashes the whole source, the
// addressed part of the source and the spelled graph sequence, and at the comprehensive level fills
// the summary, aligning divergent pairs record by record under a cell limit shared by all records.
//
// None of these functions catches anything: Cancelled, "map::at" for an identifier without
// records, "malformed indexed traversal", "unknown segment", the spool's "TEMP_STORE" errors and
// "invalid nucleotide" all propagate to the audit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cancellation.hpp"
#include "engine/outcome.hpp"
#include "engine/request.hpp"
#include "io/graph.hpp"

namespace loomwise {

// One source record as the audit hands it to a worker.
struct SourceRecord {
  std::uint64_t source_index = 0;
  std::string identifier;
  std::string sequence;  // the bases as read
  std::string name;      // the record's name as written in its file
};

// IDENTICAL or DIVERGENT, for a record whose identifier the graph has. Holds the source and one
// segment, never a whole spelled traversal. With `differences`, also the outcome's rows and
// spans: found while the divergent graph side is hashed, so no record is spelled once more.
Outcome compare_with_source(const Graph& graph, const SourceRecord& record,
                            const Cancellation& cancellation, bool differences = false);
Outcome make_missing_path(const SourceRecord& record, bool differences = false);
Outcome make_missing_source(const Graph& graph, const std::string& identifier,
                            StatisticsLevel level, const Cancellation& cancellation);

// The summary of an IDENTICAL, DIVERGENT or MISSING_PATH outcome; `source` is the whole source
// sequence. For a DIVERGENT outcome each record is spelled into memory and aligned with its
// part of the source; each alignment gets what the earlier ones left of `max_cells`.
void fill_comparison(Outcome& outcome, const Graph& graph, std::string_view source,
                     std::uint64_t max_cells, const Cancellation& cancellation);
// The summary of a DIVERGENT outcome whose pair the memory budget cannot hold.
void fill_unaligned_comparison(Outcome& outcome, std::uint64_t source_length,
                               std::uint64_t source_ambiguous_bases);

}  // namespace loomwise
