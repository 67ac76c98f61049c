/*
 * Gathers the identifiers and ranges that P and W records claim, then checks them against each
 * other once the records are in. The claim and range methods only note what they are given, apart
 * from the duplicate answer of claim_path(). check_ranges() compares range ends with source
 * lengths, and cross_check() looks for clashes, sorts the graph's records and reports unknown
 * segments.
 */
#include "io/graph_checks.hpp"

#include <algorithm>

namespace loomwise {

bool TraversalClaims::claim_path(std::string_view id, bool fragment) {
  bool duplicate = !path_ids_.insert(id).second;
  if (fragment) {
    const bool first_fragment = fragmented_ids_.insert(id).second;
    // Fragments of one source share its identifier, so a repeat is a duplicate for a fragment only
    // if a whole path had the name first. Fragments x, x give false, false; whole x, then
    // fragments x, x give false, true, false. A whole path after either is a duplicate.
    duplicate = duplicate && first_fragment;
  }
  return duplicate;
}

void TraversalClaims::claim_walk(std::string_view id) {
  walk_ids_.insert(id);
  ++walk_counts_[id];
}

void TraversalClaims::unspecified_range(std::string_view id) { unspecified_.insert(id); }

void TraversalClaims::add_range(const std::string& id, std::uint64_t start, std::uint64_t end,
                                bool fragment, const GfaDiagnostics& diagnostics) {
  // Kept twice: by identifier for the overlap check, and in file order with the diagnostic
  // position for the length check. The latter holds the address of `id`, so the caller's string
  // must outlive this object.
  ranges_[id].push_back(Range{start, end, diagnostics.line, fragment});
  range_checks_.push_back(
      RangeCheck{diagnostics.position(), diagnostics.line, &id, end, fragment});
}

void TraversalClaims::check_ranges(
    const std::function<const std::map<std::string, std::uint64_t>&()>& lengths_of,
    GfaDiagnostics& diagnostics) const {
  // Without ranges the lengths are never asked for.
  if (range_checks_.empty()) return;
  const std::map<std::string, std::uint64_t>& lengths = lengths_of();
  for (const RangeCheck& check : range_checks_) {
    const auto length = lengths.find(*check.identifier);
    // A source of unknown length is passed over. The end is exclusive: with length 100, an end of
    // 100 fits and 101 is reported.
    if (length == lengths.end() || length->second >= check.end) continue;
    Diagnostic d = diagnostics.make(DiagnosticCategory::correspondence, kRangeOutOfBounds,
                                    check.fragment ? "path fragment exceeds source sequence"
                                                   : "walk range exceeds source sequence",
                                    check.line);
    d.identifier = *check.identifier;
    d.details.emplace("end", std::to_string(check.end));
    d.details.emplace("source_length", std::to_string(length->second));
    // Goes to the position noted when the range was read, not after the diagnostics raised since.
    diagnostics.place_late(check.position, std::move(d));
  }
}

void TraversalClaims::cross_check(Graph& graph, ForwardReferences& forward,
                                  GfaDiagnostics& diagnostics) {
  for (const std::string_view id : path_ids_) {
    if (walk_ids_.count(id) != 0) {
      diagnostics
          .raise_for_file(DiagnosticCategory::correspondence, "DUPLICATE_EMBEDDED_PATH",
                          "identifier is claimed by a path and a walk")
          .identifier = std::string(id);
    }
  }
  for (const std::string_view id : unspecified_) {
    // The count covers walks with a range too, so one unspecified walk beside a ranged one reaches
    // 2.
    if (walk_counts_[id] >= 2) {
      diagnostics
          .raise_for_file(DiagnosticCategory::correspondence, "AMBIGUOUS_W_RANGES",
                          "multiple walks use unspecified ranges")
          .identifier = std::string(id);
    }
  }
  for (auto& [id, ranges] : ranges_) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      // Touching ranges such as 0-10 and 10-20 are no overlap. Neighbours suffice to find whether
      // there is one: after sorting, a range that overlaps any later one also overlaps the next.
      if (ranges[i].start >= ranges[i - 1].end) continue;
      // Path fragments are named as such, with the line of the later of the two. The code is the
      // walks' one: a fragment is a walk range written in a path's name.
      const bool fragments = ranges[i].fragment && ranges[i - 1].fragment;
      Diagnostic& d = diagnostics.raise_for_file(
          DiagnosticCategory::correspondence, kRangeOverlap,
          fragments ? "path fragments overlap" : "walk ranges overlap");
      d.identifier = std::string(id);
      if (fragments) d.line = std::max(ranges[i].line, ranges[i - 1].line);
    }
  }
  for (auto& [id, records] : graph.traversals) {
    // Stable, so records with equal starts (or none) keep their file order.
    std::stable_sort(records.begin(), records.end(),
                     [](const TraversalRecord& a, const TraversalRecord& b) {
                       return a.start < b.start;  // an absent start orders first
                     });
  }
  // Needs the complete segment index, since a segment may be defined after the traversal that
  // names it.
  for (const auto& [segment, id] : forward.unresolved(graph.segments, *graph.step_spool)) {
    Diagnostic& d = diagnostics.raise_for_file(DiagnosticCategory::gfa, "UNRESOLVED_SEGMENT",
                                               "traversal references an unknown segment");
    d.identifier = *id;
    d.details.emplace("segment", segment);
  }
}

}  // namespace loomwise
