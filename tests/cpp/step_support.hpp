// Owning step lists for the tests, read with the engine's own grammars.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "io/graph.hpp"

namespace loomwise::test {

struct Step {
  std::string segment;
  Orientation orientation = Orientation::forward;

  bool operator==(const Step& other) const {
    return orientation == other.orientation && segment == other.segment;
  }
  bool operator!=(const Step& other) const { return !(*this == other); }
};

void PrintTo(const Step& step, std::ostream* os);

// Absent when the text breaks the grammar of `type`; an empty walk gives an empty list.
std::optional<std::vector<Step>> parse_steps(RecordType type, std::string_view text);

// The steps of a stored traversal, read back from the graph's step spool (resolved steps named
// as their segments' entries give them back). Throws std::runtime_error "malformed indexed
// traversal" when the stored steps do not read back.
std::vector<Step> read_steps(const Graph& graph, const TraversalRecord& record);

// The stored traversal's step field, as written for one stored as text, and in its record type's
// grammar for resolved steps.
std::string step_text(const Graph& graph, const TraversalRecord& record);

}  // namespace loomwise::test
