// Unit-cost global alignment of a source sequence with a graph sequence, bounded by a number of
// computed cells, broken down into kinds of column. Bases are equal when equal after ASCII
// upper-casing; ambiguity codes are not wildcards (N equals N, not A).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/cancellation.hpp"

namespace loomwise {

// The four kinds of alignment column: what an alignment finds and what the statistics sum.
struct ColumnCounts {
  std::uint64_t matched = 0;
  std::uint64_t substituted = 0;
  std::uint64_t source_only = 0;  // source bases aligned to nothing in the graph
  std::uint64_t graph_only = 0;   // graph bases aligned to nothing in the source

  void add(const ColumnCounts& other) noexcept {
    matched += other.matched;
    substituted += other.substituted;
    source_only += other.source_only;
    graph_only += other.graph_only;
  }
  std::uint64_t edit_distance() const noexcept { return substituted + source_only + graph_only; }
  std::uint64_t columns() const noexcept { return matched + edit_distance(); }
};

struct EditCounts : ColumnCounts {
  // Columns with at least one ambiguous base; overlaps the four counters above.
  std::uint64_t ambiguous_columns = 0;

  void add(const EditCounts& other) noexcept {
    ColumnCounts::add(other);
    ambiguous_columns += other.ambiguous_columns;
  }
};

struct AlignmentResult {
  std::optional<EditCounts> counts;  // empty when the cell limit was reached
  std::uint64_t cells = 0;           // cells computed; 0 when counts is empty
};

// Argument order matters: unmatched bases of `source` count as source_only, those of `graph` as
// graph_only. A pair at edit distance D costs D*D + D + (|source| - |graph|) + 1 cells; when
// that would exceed `max_cells` (always, for max_cells 0) the result is empty. `cancellation`
// may be null; otherwise its flag is read at the start of every cost pass and whenever the cell
// count is a multiple of 4,096, and found set there it ends the call with Cancelled ("audit
// cancelled"). Memory grows with the distance, not the lengths (two wavefronts of O(D)
// entries); std::bad_alloc propagates. Re-entrant; reads nothing shared but the flag.
AlignmentResult align(std::string_view source, std::string_view graph, std::uint64_t max_cells,
                      const Cancellation* cancellation);

}  // namespace loomwise
