// The graph as the reader keeps it: segment sequences and traversal steps in two spool files, and
// in memory only the segment index, one small record per P or W line, and the facts about the file
// that the response reports.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/spool.hpp"
#include "io/segment_index.hpp"

namespace loomwise {

enum class Orientation : int { forward = 0, reverse = 1 };

enum class RecordType : int { path = 0, walk = 1 };

// "P" or "W".
const char* record_type_name(RecordType type) noexcept;

// One stored P or W record. The identifier is the key under which the graph keeps it.
struct TraversalRecord {
  RecordType record_type = RecordType::path;
  // In the graph's step spool: the step field as written, or, when `resolved`, its steps as
  // ResolvedSteps wrote them.
  RecordRef steps;
  // Both present, or both absent: the valid range on its source, end exclusive, of a W record
  // or of a P record read as a path fragment.
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  bool resolved = false;
};

// What the reader saw of the file as a whole.
struct GraphProvenance {
  std::string gfa_version = "inferred-1.x";
  std::string gfa_compression;  // "plain" or "gzip"
  std::uint64_t path_records = 0;
  std::uint64_t walk_records = 0;
  // Set by a P overlap field of "*" items, or of one "<digits>M" item per step (the per-step
  // form older writers used) when no L record declares an overlap.
  bool unspecified_overlaps_as_blunt = false;
  // P records written without their overlap field, read as if it were "*".
  std::uint64_t path_records_without_overlaps = 0;
};

struct Graph : GraphProvenance {
  SegmentIndex segments;  // segment name to its sequence in sequence_spool
  std::shared_ptr<Spool> sequence_spool;
  std::shared_ptr<Spool> step_spool;  // the stored traversals' steps
  // Stored traversals by identifier; after reading, the records of one identifier are ordered
  // by start, those without a range first.
  std::map<std::string, std::vector<TraversalRecord>> traversals;
  std::set<std::string> identifiers;  // every identifier claimed by a P or W record
};

// 1-based position on the segment's forward strand of the 0-based `offset` into the segment
// as read in `orientation`; `length` is the segment's length.
inline std::uint64_t segment_position(Orientation orientation, std::uint64_t offset,
                                      std::uint64_t length) noexcept {
  return orientation == Orientation::forward ? offset + 1 : length - offset;
}

}  // namespace loomwise
