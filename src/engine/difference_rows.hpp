// The rows that describe where an identifier's graph side and source differ, and the parts of
// the source and of the spelled sequence each traversal record covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/spool.hpp"
#include "io/graph.hpp"

namespace loomwise {

constexpr std::uint64_t kMaxDifferencesPerIdentifier = 10000;
constexpr std::uint64_t kMaxDifferenceBases = 100000;
constexpr std::uint64_t kMaxResyncWindow = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxRegionEditDistance = 16384;
// In wavefront cells (about the square of each region's edit distance, summed).
constexpr std::uint64_t kMaxAlignmentWorkPerIdentifier = std::uint64_t{1} << 32;
// Source bases scanned for words of the graph side, summed over the identifier's searches.
constexpr std::uint64_t kMaxSearchWorkPerIdentifier = std::uint64_t{1} << 28;

enum class DifferenceKind : std::int32_t {
  SUBSTITUTION = 0,  // equal-length replacement
  INSERTION = 1,     // bases only the graph has
  DELETION = 2,      // bases only the source has
  COMPLEX = 3,       // a region best described as both
  NOT_EMBEDDED = 4,  // source bases no traversal embeds
  MISSING_PATH = 5,  // a whole source record no traversal names
};

const char* difference_kind_name(DifferenceKind kind) noexcept;

constexpr const char* kRegionNotAlignedNote = "region not aligned: over the work limit";
constexpr const char* kListCutNote = "list cut: further differences not counted";

// Where the graph side of a difference begins in the steps of its record.
struct GraphSite {
  // As written in the traversal. For steps the reader stored resolved, empty and `stored` set
  // until the audit names every such site at once (names are found by going through the whole
  // segment index).
  std::string segment;
  std::optional<RecordRef> stored;
  Orientation orientation = Orientation::forward;
  std::uint64_t segment_position_1based = 0;  // on the segment's stored sequence
};

struct Difference {
  std::string identifier;
  std::uint64_t source_index = 0;  // 0-based
  std::string source_record;       // the record's name as written in its file
  std::optional<std::uint64_t> record_1based;  // absent for NOT_EMBEDDED and MISSING_PATH
  DifferenceKind kind = DifferenceKind::SUBSTITUTION;
  std::uint64_t source_start = 0;  // on the source record
  std::uint64_t source_end = 0;    // exclusive
  // On the identifier's spelled sequence (its records concatenated); absent for NOT_EMBEDDED and
  // MISSING_PATH, like the bases, the anchors' absence at the record's ends aside.
  std::optional<std::uint64_t> graph_start;
  std::optional<std::uint64_t> graph_end;
  std::optional<std::string> source_bases;  // as written, at most kMaxDifferenceBases
  std::optional<std::string> graph_bases;
  std::optional<char> base_before;  // source base before source_start
  std::optional<char> base_after;   // source base at source_end
  std::optional<GraphSite> site;
  std::optional<std::string> note;
};

// The part of the source and of the spelled sequence that one traversal record covers.
struct TraversalSpan {
  std::string identifier;
  std::uint64_t record_1based = 0;
  RecordType record_type = RecordType::path;
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
  std::uint64_t graph_start = 0;
  std::uint64_t graph_end = 0;
  bool complete = true;  // false when the list was cut within or before this record
};

struct IdentifierDifferences {
  std::vector<Difference> rows;  // ordered by source_start, then graph_start (absent last)
  std::vector<TraversalSpan> spans;
  bool cut = false;
};

// The row of a source record that no traversal names.
Difference missing_path_row(std::string identifier, std::uint64_t source_index,
                            std::string source_record, std::uint64_t source_length);

}  // namespace loomwise
