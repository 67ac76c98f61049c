// The overlap rules: only blunt graphs are spelled, so an overlap that is not blunt is reported
// (UNSUPPORTED_OVERLAP) instead of being spelled wrongly.
//
// L records are not kept; only their overlap field is looked at. The first one that is not
// blunt is reported, the others are counted into its details at the end.
//
// A P record's overlap field is blunt when it is "*" (or empty, which says no more), or has one
// item per junction between its steps, each "0M" or "*" (unspecified, taken as blunt). One
// "<digits>M" item per step is the form older writers used: it describes each step, not the
// junctions, and each item is its segment's length. It is taken as blunt unless an L record
// declares an overlap; both the lengths and the L records may come later in the file, so the
// decision waits for the end (check_step_lengths, settle).
//
// Members throw std::bad_alloc, and the spool's TempStoreError where they write or read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/spool.hpp"
#include "io/batched_spool_writer.hpp"
#include "io/gfa_diagnostics.hpp"
#include "io/graph.hpp"

namespace loomwise {

// An L overlap that adds nothing to the spelling: "*" (unspecified, taken as blunt), an empty
// field, or a CIGAR whose operations all have length 0 ("0M"). Anything else, whether a real
// overlap or text that is no CIGAR at all, is not blunt. Inline: it is asked of every L line,
// and a graph has about as many of them as segments.
inline bool blunt_link_overlap(std::string_view overlap) noexcept {
  if (overlap.empty() || overlap == "*") return true;
  constexpr std::string_view kOperations = "MIDNSHPX=";
  bool in_length = false;
  for (const char c : overlap) {
    if (c >= '0' && c <= '9') {
      if (c != '0') return false;
      in_length = true;
    } else if (in_length && kOperations.find(c) != kOperations.npos) {
      in_length = false;
    } else {
      return false;
    }
  }
  return !in_length;
}

class OverlapRules {
 public:
  // An L record's overlap field, on the diagnostics' current line. Inline for the blunt ones,
  // which are nearly all.
  void link(std::string_view overlap, GfaDiagnostics& diagnostics) {
    if (!blunt_link_overlap(overlap)) overlapping_link(overlap, diagnostics);
  }

  // A P record's overlap field, on the diagnostics' current line: `id` its identifier (which
  // must stay put until settle()), `steps` its number of steps, `text` its step field and
  // `stored` where that was stored as written, if it was. A per-step field and the step text
  // are kept in the step spool until the segments' lengths are known.
  void path(const std::string& id, std::string_view overlaps, std::uint64_t steps,
            std::string_view text, const RecordRef* stored, Graph& graph,
            BatchedSpoolWriter& step_writer, GfaDiagnostics& diagnostics);

  // After the last line, with the step spool flushed: each per-step field whose items are not
  // its steps' segment lengths is some other overlap, and is reported where its line puts it.
  void check_step_lengths(const Graph& graph, GfaDiagnostics& diagnostics);

  // After the last line: the count of the other non-blunt links, or, when there is none and a
  // P record used the per-step form, the graph's note that unspecified overlaps were read as
  // blunt.
  void settle(Graph& graph, GfaDiagnostics& diagnostics);

 private:
  void overlapping_link(std::string_view overlap, GfaDiagnostics& diagnostics);

  // A P record in the per-step form, to check against its segments' lengths: where its
  // diagnostic goes in the list, its line, its path and number of steps, whether its items are
  // all blunt, and its step and overlap fields in the step spool.
  struct StepOverlaps {
    std::size_t position;
    std::uint64_t line;
    const std::string* identifier;
    std::uint64_t step_count;
    bool blunt;  // every item is "0M"
    RecordRef steps;
    RecordRef overlaps;
  };

  std::vector<StepOverlaps> step_overlaps_;
  // The first L record that is not blunt (its diagnostic's position) and how many more followed,
  // and whether a P record used the per-step form that its lengths confirmed.
  std::optional<std::size_t> link_overlap_;
  std::uint64_t other_link_overlaps_ = 0;
  bool per_step_overlaps_ = false;
};

}  // namespace loomwise
