// The two step grammars of a traversal, read without allocating.
//
// A P segment list is a comma-separated list of items, each a name followed by "+" or "-"
// ("a+,b-"); every item must have a name, so an empty text, a trailing comma or two commas in a
// row break it. A W walk is a possibly empty run of steps, each ">" or "<" followed by a
// non-empty name that runs to the next ">" or "<" (">a<b"). Names are taken as written,
// nothing is trimmed.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/graph.hpp"

namespace loomwise {

// A step whose name is a view into the parsed text; valid only as long as that text.
struct StepView {
  std::string_view segment;
  Orientation orientation = Orientation::forward;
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

// The one dispatch between the two grammars: the P segment list or the W walk of a record of
// type `type`. Same contract as the two functions above.
template <typename Visit>
bool for_each_step(RecordType type, std::string_view text, Visit&& visit) {
  return type == RecordType::path ? for_each_path_step(text, visit)
                                  : for_each_walk_step(text, visit);
}

}  // namespace loomwise
