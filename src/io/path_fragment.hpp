// The name of a P record read as a fragment of a path: "name[start-end]", as some graph
// builders write the pieces of a path that they split. The one grammar of such names, for the
// reader and for anyone who asks whether a name looks like one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace loomwise {

struct PathFragment {
  std::string_view name;  // a view into the name parsed
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
};

// "name[start-end]" with a non-empty name and decimal bounds, start < end. Any other name,
// brackets or not, is a whole path's name.
std::optional<PathFragment> path_fragment(std::string_view name) noexcept;

}  // namespace loomwise
