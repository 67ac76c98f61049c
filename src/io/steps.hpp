// How a traversal is kept and read back: the record the graph stores per P or W line, the steps
// of the two step grammars, and the mapping of an offset in an oriented segment to a position
// on the segment.
//
// A P segment list is a comma-separated list of items, each a name followed by "+" or "-"
// ("a+,b-"); every item must have a name, so an empty text, a trailing comma or two commas in a
// row break it. A W walk is a possibly empty run of steps, each ">" or "<" followed by a
// non-empty name that runs to the next ">" or "<" (">a<b"). Names are taken as written,
// nothing is trimmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/spool.hpp"

namespace loomwise {

struct Graph;

enum class Orientation : int { forward = 0, reverse = 1 };

enum class RecordType : int { path = 0, walk = 1 };

// "P" or "W".
const char* record_type_name(RecordType type) noexcept;

struct Step {
  std::string segment;
  Orientation orientation = Orientation::forward;

  bool operator==(const Step& other) const {
    return orientation == other.orientation && segment == other.segment;
  }
  bool operator!=(const Step& other) const { return !(*this == other); }
};

// A step whose name is a view into the parsed text; valid only as long as that text.
struct StepView {
  std::string_view segment;
  Orientation orientation = Orientation::forward;
};

// One stored P or W record. The identifier is the key under which the graph keeps it.
struct TraversalRecord {
  RecordType record_type = RecordType::path;
  RecordRef steps;  // the step field as written, in the graph's step spool
  // Both present, or both absent: a W record's valid range on its source, end exclusive.
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
};

// Calls visit(StepView) for each step of a P segment list, in order, without allocating.
// Returns false as soon as an item breaks the grammar; the steps visited before it were
// visited all the same, so a caller that must not act on a broken list collects first.
template <typename Visit>
bool for_each_path_step(std::string_view text, Visit&& visit) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
    // Items are short, so a plain scan beats a memchr call per item.
    const char* item_end = p;
    while (item_end != end && *item_end != ',') ++item_end;
    const std::size_t length = static_cast<std::size_t>(item_end - p);
    if (length < 2) return false;
    const char sign = item_end[-1];
    if (sign != '+' && sign != '-') return false;
    visit(StepView{std::string_view(p, length - 1),
                   sign == '+' ? Orientation::forward : Orientation::reverse});
    if (item_end == end) return true;
    p = item_end + 1;
  }
}

// Calls visit(StepView) for each step of a W walk, in order, without allocating. Returns false
// as soon as the walk breaks the grammar (see for_each_path_step). An empty walk has no step.
template <typename Visit>
bool for_each_walk_step(std::string_view walk, Visit&& visit) {
  const char* p = walk.data();
  const char* const end = p + walk.size();
  while (p != end) {
    const char mark = *p;
    if (mark != '>' && mark != '<') return false;
    const char* name = ++p;
    while (p != end && *p != '>' && *p != '<') ++p;
    if (p == name) return false;
    visit(StepView{std::string_view(name, static_cast<std::size_t>(p - name)),
                   mark == '>' ? Orientation::forward : Orientation::reverse});
  }
  return true;
}

// The steps of a W walk. Throws std::runtime_error "malformed walk".
std::vector<StepView> walk_steps(std::string_view walk);
// Absent when the text breaks the P grammar; never throws for bad text.
std::optional<std::vector<Step>> parse_path_steps(std::string_view text);
// Absent when the text breaks the W grammar; an empty walk gives an empty list.
std::optional<std::vector<Step>> parse_walk_steps(std::string_view text);

// The steps of a stored traversal, read back from the graph's step spool. Throws
// std::runtime_error "malformed indexed traversal" when the stored text does not parse (the
// reader stores broken traversals too), and the spool's "TEMP_STORE" errors.
std::vector<Step> read_steps(const Graph& graph, const TraversalRecord& record);

// 1-based position on the segment's forward strand of the 0-based `offset` into the segment
// as read in `orientation`; `length` is the segment's length.
inline std::uint64_t segment_position(Orientation orientation, std::uint64_t offset,
                                      std::uint64_t length) noexcept {
  return orientation == Orientation::forward ? offset + 1 : length - offset;
}

}  // namespace loomwise
