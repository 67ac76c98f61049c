/*
 * Turns finished outcomes into names, derived figures and sums. The derived figures are worked out
 * from an outcome's stored positions and lengths on each call, and bases_past_source_end builds on
 * divergence_kind. For the sums, build_statistics passes each outcome to up to three aggregates,
 * and Aggregate::add folds the column counts in through BaseStatistics::add.
 */
#include "engine/outcome.hpp"

#include <algorithm>

namespace loomwise {

const char* status_name(OutcomeStatus status) noexcept {
  switch (status) {
    case OutcomeStatus::IDENTICAL: return "IDENTICAL";
    case OutcomeStatus::DIVERGENT: return "DIVERGENT";
    case OutcomeStatus::MISSING_PATH: return "MISSING_PATH";
    case OutcomeStatus::MISSING_SOURCE: return "MISSING_SOURCE";
  }
  return "UNKNOWN";
}

const char* alignment_status_name(AlignmentStatus status) noexcept {
  switch (status) {
    case AlignmentStatus::not_applicable: return "not_applicable";
    case AlignmentStatus::not_required: return "not_required";
    case AlignmentStatus::complete: return "complete";
    case AlignmentStatus::limit_exceeded: return "limit_exceeded";
    case AlignmentStatus::memory_limit_exceeded: return "memory_limit_exceeded";
  }
  return "unknown";
}

const char* divergence_kind_name(DivergenceKind kind) noexcept {
  switch (kind) {
    case DivergenceKind::RANGE_LENGTH: return "RANGE_LENGTH";
    case DivergenceKind::BASE: return "BASE";
    case DivergenceKind::END: return "END";
  }
  // A value outside the enumerators also reads as END; the two functions above have a separate
  // word for that case.
  return "END";
}

std::optional<DivergenceKind> divergence_kind(const Outcome& outcome) noexcept {
  if (!outcome.divergence_position) return std::nullopt;
  // Tested before the site, so a difference that has both is RANGE_LENGTH. A range mismatch at 120
  // behind a first difference at 80 does not count.
  if (outcome.range_lengths && outcome.range_mismatch_position &&
      *outcome.range_mismatch_position == *outcome.divergence_position) {
    return DivergenceKind::RANGE_LENGTH;
  }
  if (outcome.divergence_site) return DivergenceKind::BASE;
  return DivergenceKind::END;
}

std::optional<std::uint64_t> embedded_bases(const Outcome& outcome) noexcept {
  if (outcome.status != OutcomeStatus::IDENTICAL) return std::nullopt;
  // With 100 bases addressed and 40 spelled this gives 40; with 60 of each, 60, however long the
  // source.
  return std::min(outcome.graph_length, outcome.addressed_source_bases);
}

std::optional<std::uint64_t> bases_past_source_end(const Outcome& outcome) noexcept {
  if (divergence_kind(outcome) != DivergenceKind::BASE) return std::nullopt;
  // BASE implies a position, so the dereference is valid. Source 100, graph 130: a difference at
  // 100 gives 30, one at 99 nothing. The length test keeps the unsigned subtraction from wrapping.
  if (*outcome.divergence_position < outcome.source_length ||
      outcome.graph_length <= outcome.source_length) {
    return std::nullopt;
  }
  return outcome.graph_length - outcome.source_length;
}

void BaseStatistics::add(const BaseStatistics& o) noexcept {
  // The qualifier is needed: a plain add(o) would call this function again without end.
  ColumnCounts::add(o);
  not_embedded += o.not_embedded;
  missing_path += o.missing_path;
  missing_source += o.missing_source;
  unaligned_divergent_source += o.unaligned_divergent_source;
  unaligned_divergent_graph += o.unaligned_divergent_graph;
}

void Aggregate::add(const Outcome& outcome) {
  if (!outcome.comparison) return;
  const ComparisonSummary& s = *outcome.comparison;
  if (outcome.source_index) ++source_sequences;
  // An outcome without a source index counts as a traversal even with no graph bases.
  if (!(outcome.source_index && s.graph_bases == 0)) ++graph_traversals;
  source_bases += s.source_bases;
  graph_bases += s.graph_bases;
  source_ambiguous_bases += s.source_ambiguous_bases;
  graph_ambiguous_bases += s.graph_ambiguous_bases;
  ambiguous_columns += s.ambiguous_columns;
  bases.add(s.bases);
  // Keeps both sums over the same outcomes.
  if (s.edit_distance) {
    edit_distance += *s.edit_distance;
    aligned_columns += s.bases.columns();
  }
  if (s.alignment_status == AlignmentStatus::complete) ++completed_alignments;
  if (s.alignment_status == AlignmentStatus::limit_exceeded ||
      s.alignment_status == AlignmentStatus::memory_limit_exceeded) {
    ++unavailable_alignments;
  }
  ++statuses[outcome.status];
}

AggregateStatistics build_statistics(const std::vector<Outcome>& outcomes, std::size_t sources) {
  AggregateStatistics stats;
  stats.by_source.resize(sources);
  for (const Outcome& outcome : outcomes) {
    stats.global.add(outcome);
    // An outcome whose index is out of range still counts globally and by record type.
    if (outcome.source_index && *outcome.source_index < stats.by_source.size()) {
      stats.by_source[*outcome.source_index].add(outcome);
    }
    if (outcome.record_type) stats.by_record_type[*outcome.record_type].add(outcome);
  }
  return stats;
}

}  // namespace loomwise
