/*
 * Splits a name from the right, giving up at the first part that does not fit the fragment form;
 * nothing is copied.
 */
#include "io/path_fragment.hpp"

#include "core/decimal.hpp"

namespace loomwise {

std::optional<PathFragment> path_fragment(std::string_view name) noexcept {
  if (name.empty() || name.back() != ']') return std::nullopt;
  // The last bracket counts: "a[1][5-9]" gives the name "a[1]" with start 5 and end 9.
  const std::size_t open = name.rfind('[');
  if (open == name.npos || open == 0) return std::nullopt;
  const std::string_view bounds = name.substr(open + 1, name.size() - open - 2);
  const std::size_t dash = bounds.find('-');
  if (dash == bounds.npos) return std::nullopt;
  const auto start = unsigned_decimal(bounds.substr(0, dash));
  const auto end = unsigned_decimal(bounds.substr(dash + 1));
  if (!start || !end || *start >= *end) return std::nullopt;
  return PathFragment{name.substr(0, open), *start, *end};
}

}  // namespace loomwise
