// What P and W records claim, gathered while the graph is read, and the checks that can only be
// made once it is read whole: identifiers claimed by both a path and a walk, several walks of
// one identifier without ranges, overlapping ranges, ranges past their source's end, and
// segments that stayed unknown.
//
// Identifiers are views into graph.identifiers, whose nodes stay put while the reading lasts.
//
// Members throw std::bad_alloc; check_ranges() also what the lengths' getter throws, and
// cross_check() the spool's TempStoreError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "io/forward_references.hpp"
#include "io/gfa_diagnostics.hpp"
#include "io/graph.hpp"

namespace loomwise {

// A path fragment is read as a walk with a range, so its range problems are the walks' range
// problems and carry their codes; only the messages name fragments. Callers select by code, so
// the codes stay as they are for both.
inline constexpr const char* kRangeOutOfBounds = "W_RANGE_OUT_OF_BOUNDS";
inline constexpr const char* kRangeOverlap = "W_RANGE_OVERLAP";

class TraversalClaims {
 public:
  // A P record claims `id`, whole or as a fragment; true when that makes it a duplicate path.
  // Fragments of one path share its identifier; a whole path beside them is a duplicate.
  bool claim_path(std::string_view id, bool fragment);
  // A W record claims `id`, with a range (add_range) or without one (unspecified_range).
  void claim_walk(std::string_view id);
  void unspecified_range(std::string_view id);
  // A valid range of a walk or a path fragment, on the diagnostics' current line: kept for the
  // overlap check at the end, and for the check against its source's length, which waits until
  // the lengths are known.
  void add_range(const std::string& id, std::uint64_t start, std::uint64_t end, bool fragment,
                 const GfaDiagnostics& diagnostics);

  // Each range against its source's length; `lengths` is called only when there is a range,
  // and once. Its diagnostics go where their lines put them.
  void check_ranges(const std::function<const std::map<std::string, std::uint64_t>&()>& lengths,
                    GfaDiagnostics& diagnostics) const;

  // The checks of the file as a whole, raised in this order: identifiers of both a path and a
  // walk, several walks without ranges, overlapping ranges, unknown segments. Orders each
  // identifier's records by start, those without one first.
  void cross_check(Graph& graph, ForwardReferences& forward, GfaDiagnostics& diagnostics);

 private:
  // A valid range of a walk or a path fragment, with its line.
  struct Range {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t line;
    bool fragment;
  };
  // A range to check against its source's length: where its diagnostic goes in the list.
  struct RangeCheck {
    std::size_t position;
    std::uint64_t line;
    const std::string* identifier;  // in graph.identifiers
    std::uint64_t end;
    bool fragment;  // of a path fragment, not a walk
  };

  std::set<std::string_view> path_ids_;
  std::set<std::string_view> walk_ids_;
  std::set<std::string_view> fragmented_ids_;  // paths with at least one fragment
  std::map<std::string_view, std::uint64_t> walk_counts_;
  std::set<std::string_view> unspecified_;
  std::map<std::string_view, std::vector<Range>> ranges_;
  std::vector<RangeCheck> range_checks_;
};

}  // namespace loomwise
