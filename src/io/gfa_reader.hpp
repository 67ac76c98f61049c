// The GFA 1.x reader: one pass over a plain or gzip graph file that keeps segment sequences and
// traversal step texts in two spool files and only names, references and small working sets in
// memory. Problems in the file become diagnostics and never stop the reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/diagnostics.hpp"
#include "engine/spool.hpp"
#include "io/segment_index.hpp"
#include "io/steps.hpp"

namespace loomwise {

struct Graph {
  SegmentIndex segments;  // segment name to its sequence in sequence_spool
  std::shared_ptr<Spool> sequence_spool;
  std::shared_ptr<Spool> step_spool;  // step fields of the stored traversals, as written
  // Stored traversals by identifier; after reading, the records of one identifier are ordered
  // by start, those without a range first.
  std::map<std::string, std::vector<TraversalRecord>> traversals;
  std::set<std::string> identifiers;  // every identifier claimed by a P or W record
  std::string gfa_version = "inferred-1.x";
  std::string gfa_compression;  // "plain" or "gzip"
  std::uint64_t path_records = 0;
  std::uint64_t walk_records = 0;
  bool unspecified_overlaps_as_blunt = false;
};

struct GraphReadResult {
  Graph graph;
  std::vector<Diagnostic> diagnostics;
};

// Reads the graph at `path`, creating both spools in `temp_dir`. `source_lengths` (source
// identifier to sequence length) serves only to check walk ranges. `cancel`, when set, is
// called after every 1,024th line and once after the last; whatever it throws propagates.
//
// Throws the line reader's std::runtime_error when the file cannot be opened or its gzip data
// is damaged, the spool's "TEMP_STORE" errors, "temporary record too large" for a segment
// sequence of 2^32 bytes or more, and std::bad_alloc.
GraphReadResult read_graph(const std::filesystem::path& path,
                           const std::map<std::string, std::uint64_t>& source_lengths,
                           const std::filesystem::path& temp_dir,
                           const std::function<void()>& cancel);

}  // namespace loomwise
