#include "io/overlaps.hpp"

#include "core/decimal.hpp"
#include "io/gfa_fields.hpp"
#include "io/segment_index.hpp"
#include "io/steps.hpp"

namespace loomwise {
namespace {

// UNSUPPORTED_OVERLAP, of an L or a P record: `overlap` is its field as written.
Diagnostic unsupported_overlap(const GfaDiagnostics& diagnostics, const char* message,
                               std::string_view overlap, std::uint64_t line) {
  Diagnostic d = diagnostics.make(DiagnosticCategory::gfa, "UNSUPPORTED_OVERLAP", message, line);
  d.details.emplace("overlap", std::string(overlap));
  return d;
}

// The diagnostic of a P record whose overlaps are not read as blunt. `blunt_items` is how many
// items the field has when every one of them is blunt (else 0): then it is their number that
// is wrong, one per junction between the steps, and the diagnostic says so.
Diagnostic path_overlap_diagnostic(const GfaDiagnostics& diagnostics, const std::string& id,
                                   std::string_view overlaps, std::uint64_t line,
                                   std::uint64_t blunt_items, std::uint64_t steps) {
  const bool miscounted = blunt_items != 0 && steps != 0;
  Diagnostic d = unsupported_overlap(diagnostics,
                                     miscounted
                                         ? "path overlaps are not one per junction between its steps"
                                         : "only blunt path overlaps are supported",
                                     overlaps, line);
  d.identifier = id;
  if (miscounted) {
    d.details.emplace("overlaps", std::to_string(blunt_items));
    d.details.emplace("junctions", std::to_string(steps - 1));
  }
  return d;
}

// Whether every item of a per-step field is its step's segment length. An unknown segment is
// reported as such elsewhere; its length cannot be checked.
bool items_are_lengths(std::string_view steps, std::string_view overlaps,
                       const SegmentIndex& segments) {
  std::size_t at = 0;
  bool lengths = true;
  for_each_step(RecordType::path, steps, [&](StepView step) {
    if (!lengths) return;
    const std::size_t comma = overlaps.find(',', at);
    const std::string_view item =
        overlaps.substr(at, comma == overlaps.npos ? overlaps.npos : comma - at);
    at = comma == overlaps.npos ? overlaps.size() : comma + 1;
    const std::optional<RecordRef> segment = segments.find(step.segment);
    std::uint64_t length = 0;
    if (segment && (!parse_unsigned_decimal(item.substr(0, item.size() - 1), length) ||
                    length != segment->length)) {
      lengths = false;
    }
  });
  return lengths;
}

}  // namespace

void OverlapRules::overlapping_link(std::string_view overlap, GfaDiagnostics& diagnostics) {
  if (link_overlap_) {
    ++other_link_overlaps_;
    return;
  }
  link_overlap_ = diagnostics.position();
  diagnostics.add(unsupported_overlap(diagnostics, "only blunt link overlaps are supported", overlap,
                                      diagnostics.line));
}

void OverlapRules::path(const std::string& id, std::string_view overlaps, std::uint64_t steps,
                        std::string_view text, const RecordRef* stored, Graph& graph,
                        BatchedSpoolWriter& step_writer, GfaDiagnostics& diagnostics) {
  if (overlaps.empty() || overlaps == "*") {
    graph.unspecified_overlaps_as_blunt = true;
    return;
  }
  std::uint64_t items = 0;
  bool unspecified = false;
  bool blunt = true;
  bool per_step = true;
  std::size_t at = 0;
  // Stops as soon as the field can be neither form: its count is then not needed.
  while (blunt || per_step) {
    const std::size_t comma = overlaps.find(',', at);
    const std::string_view item =
        overlaps.substr(at, comma == overlaps.npos ? overlaps.npos : comma - at);
    ++items;
    if (item == "*") {
      unspecified = true;
    } else if (item != "0M") {
      blunt = false;
    }
    if (per_step &&
        (item.size() < 2 || item.back() != 'M' || !all_digits(item.substr(0, item.size() - 1)))) {
      per_step = false;
    }
    if (comma == overlaps.npos) break;
    at = comma + 1;
  }
  if (blunt && steps >= 2 && items == steps - 1) {
    if (unspecified) graph.unspecified_overlaps_as_blunt = true;
    return;
  }
  if (per_step && steps >= 1 && items == steps) {
    // Kept in the step spool (not in memory) until the segments' lengths are known.
    const RecordRef step_text = stored != nullptr ? *stored : step_writer.append(text);
    step_overlaps_.push_back(StepOverlaps{diagnostics.position(), diagnostics.line, &id, steps,
                                          blunt, step_text, step_writer.append(overlaps)});
    return;
  }
  diagnostics.add(
      path_overlap_diagnostic(diagnostics, id, overlaps, diagnostics.line, blunt ? items : 0, steps));
}

void OverlapRules::check_step_lengths(const Graph& graph, GfaDiagnostics& diagnostics) {
  if (step_overlaps_.empty()) return;
  const Spool& spool = *graph.step_spool;
  std::string steps;
  std::string overlaps;
  for (const StepOverlaps& record : step_overlaps_) {
    spool.read_into(record.steps, steps);
    spool.read_into(record.overlaps, overlaps);
    if (items_are_lengths(steps, overlaps, graph.segments)) {
      per_step_overlaps_ = true;
      continue;
    }
    // The per-step form has one item per step.
    diagnostics.place_late(
        record.position,
        path_overlap_diagnostic(diagnostics, *record.identifier, overlaps, record.line,
                                record.blunt ? record.step_count : 0, record.step_count));
  }
}

void OverlapRules::settle(Graph& graph, GfaDiagnostics& diagnostics) {
  if (link_overlap_) {
    diagnostics.at(*link_overlap_)
        .details.emplace("other_links", std::to_string(other_link_overlaps_));
  } else if (per_step_overlaps_) {
    graph.unspecified_overlaps_as_blunt = true;
  }
}

}  // namespace loomwise
