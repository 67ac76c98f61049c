#include "engine/comparison.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/alphabet.hpp"
#include "engine/alignment.hpp"
#include "engine/differences.hpp"
#include "engine/sequence_hasher.hpp"
#include "engine/spelling.hpp"

namespace loomwise {
namespace {

bool ranged(const TraversalRecord& r) { return r.start.has_value() && r.end.has_value(); }

bool all_ranged(const std::vector<TraversalRecord>& records) {
  return std::all_of(records.begin(), records.end(), ranged);
}

// True when the records' ranges, in their stored order, follow each other without a gap from
// the source's start to its end.
bool tiles(const std::vector<TraversalRecord>& records, std::uint64_t source_size) {
  std::uint64_t next = 0;
  for (const auto& r : records) {
    if (*r.start != next) return false;
    next = *r.end;
  }
  return next == source_size;
}

std::int64_t signed_delta(std::uint64_t graph, std::uint64_t addressed) {
  return graph >= addressed ? static_cast<std::int64_t>(graph - addressed)
                            : -static_cast<std::int64_t>(addressed - graph);
}

// The source's digests, and those of what the records address: ranged W records and path
// fragments address the concatenation of their slices; slices that tile the whole source (the
// usual walk over a whole contig) address the source itself.
void address_source(const std::vector<TraversalRecord>& records, std::string_view source,
                    bool ranged_records, Outcome& outcome) {
  if (ranged_records) {
    SourceRange range{*records.front().start, *records.front().end};
    for (const auto& r : records) {
      range.start = std::min(range.start, *r.start);
      range.end = std::max(range.end, *r.end);
    }
    outcome.source_range = range;
  }
  outcome.source_digests = sequence_digest(source);
  if (ranged_records && !tiles(records, source.size())) {
    SequenceHasher addressed_hasher;
    for (const auto& r : records) {
      addressed_hasher.update(source.substr(*r.start, *r.end - *r.start));
      outcome.addressed_source_bases += *r.end - *r.start;
    }
    outcome.addressed_source_digests = addressed_hasher.finish();
  } else {
    // The whole source is addressed: its digests are already known, no second pass.
    outcome.addressed_source_digests = outcome.source_digests;
    outcome.addressed_source_bases = source.size();
  }
}

// Where a difference found at walk position `at` of record `r` lies in its steps: spells the
// record again up to that step. Only a divergent identifier asks, once.
DivergenceSite locate(Speller& speller, const TraversalRecord& r, std::uint64_t at) {
  std::optional<DivergenceSite> site;
  std::uint64_t walk_position = 0;
  speller.spell(r, [&](const SpelledStep& step, std::string_view bases, std::uint64_t offset,
                       std::uint64_t segment_length) {
    if (!site && at < walk_position + bases.size()) {
      const std::uint64_t in_step = offset + (at - walk_position);
      site = DivergenceSite{speller.segment_name(step), step.orientation, in_step + 1,
                            segment_position(step.orientation, in_step, segment_length)};
    }
    walk_position += bases.size();
  });
  if (!site) throw std::logic_error("difference past the end of its record");
  return std::move(*site);
}

// The first pass: spells each record without hashing, in chunks that are compared with the
// source whole; records the first base that differs (past the walk's range, past the source's
// end, or unequal), where it lies in the steps, and the graph's length, and holds a ranged record
// to its range length. Whether any difference was found.
bool find_first_difference(Speller& speller, const std::vector<TraversalRecord>& records,
                           std::string_view source, Outcome& outcome,
                           std::vector<std::uint64_t>& record_lengths) {
  const std::uint64_t source_size = source.size();
  bool differs = false;
  for (const TraversalRecord& r : records) {
    const std::uint64_t start = r.start.value_or(0);
    const bool bounded = ranged(r);
    const std::uint64_t range_length = bounded ? *r.end - *r.start : 0;
    std::uint64_t walk_position = 0;
    std::optional<std::uint64_t> difference;  // its walk position in this record

    speller.spell_chunks(r, [&](std::string_view chunk) {
      const std::uint64_t chunk_start = walk_position;
      walk_position += chunk.size();
      if (differs) return;
      const std::uint64_t p = start + chunk_start;
      std::uint64_t comparable = chunk.size();
      if (bounded)
        comparable = std::min(comparable, range_length - std::min(range_length, chunk_start));
      comparable = std::min(comparable, source_size - std::min(source_size, p));
      const std::uint64_t at = comparable == 0 ? 0
                                               : alphabet::mismatch_ignoring_case(
                                                     source.data() + p, chunk.data(), comparable);
      if (at < chunk.size()) {
        differs = true;
        outcome.divergence_position = p + at;
        difference = chunk_start + at;
      }
    });
    if (difference) outcome.divergence_site = locate(speller, r, *difference);
    outcome.graph_length += walk_position;
    record_lengths.push_back(walk_position);

    if (bounded && walk_position != range_length) {
      const std::uint64_t p = start + std::min(range_length, walk_position);
      if (!differs || p < *outcome.divergence_position) {
        outcome.divergence_position = p;
        differs = true;
      }
      // The range columns describe the mismatch that is reported: a later walk that also misses
      // its range does not replace them.
      if (p == *outcome.divergence_position && !outcome.range_lengths) {
        outcome.range_lengths = RangeLengths{range_length, walk_position};
        outcome.range_mismatch_position = p;
      }
    }
  }
  return differs;
}

// The graph's digests and ambiguous bases when it spells its source (ignoring case, as digests
// and ambiguity are taken): known from the source without spelling the graph again. Ranged
// records spell their slices in record order, exactly as they were hashed; a whole path or an
// unranged walk spells the first graph_length bases of the source (all of them for a path).
void take_graph_digests_from_source(const std::vector<TraversalRecord>& records,
                                    std::string_view source, bool ranged_records,
                                    Outcome& outcome) {
  if (ranged_records) {
    outcome.graph_digests = outcome.addressed_source_digests;
    for (const auto& r : records) {
      outcome.graph_ambiguous_bases +=
          alphabet::count_ambiguous(source.data() + *r.start, *r.end - *r.start);
    }
    return;
  }
  const std::string_view spelled = source.substr(0, outcome.graph_length);
  outcome.graph_digests =
      spelled.size() == source.size() ? outcome.source_digests : sequence_digest(spelled);
  outcome.graph_ambiguous_bases = alphabet::count_ambiguous(spelled.data(), spelled.size());
}

// The second pass of a divergent identifier: hashes what the graph spells, in whole chunks, and
// hands the chunks and their steps to `finder` when there is one.
void hash_spelled_graph(Speller& speller, const std::vector<TraversalRecord>& records,
                        Outcome& outcome, DifferenceFinder* finder) {
  SequenceHasher graph_hasher;
  for (const TraversalRecord& r : records) {
    auto hash = [&](std::string_view bases) {
      graph_hasher.update(bases);
      outcome.graph_ambiguous_bases += alphabet::count_ambiguous(bases.data(), bases.size());
    };
    if (finder == nullptr) {
      speller.spell_chunks(r, hash);
      continue;
    }
    finder->begin_record(r);
    speller.spell_chunks(
        r,
        [&](std::string_view bases) {
          hash(bases);
          finder->feed(bases);
        },
        [finder](const SpelledStep& step, std::string_view bases, std::uint64_t offset,
                 std::uint64_t) { finder->on_piece(step, bases.size(), offset); });
    finder->end_record();
  }
  outcome.graph_digests = graph_hasher.finish();
}

const std::string& record_name(const SourceRecord& record) {
  return record.name.empty() ? record.identifier : record.name;
}

}  // namespace

Outcome compare_with_source(const Graph& graph, const SourceRecord& record,
                            const Cancellation& cancellation, bool differences) {
  const std::vector<TraversalRecord>& records = graph.traversals.at(record.identifier);
  const std::string_view source = record.sequence;

  Outcome outcome;
  outcome.identifier = record.identifier;
  outcome.source_index = record.source_index;
  outcome.status = OutcomeStatus::IDENTICAL;
  outcome.record_type = records.front().record_type;
  outcome.source_length = source.size();

  const bool ranged_records = all_ranged(records);
  address_source(records, source, ranged_records, outcome);
  Speller speller(graph, cancellation);
  std::vector<std::uint64_t> record_lengths;
  record_lengths.reserve(records.size());
  bool differs = find_first_difference(speller, records, source, outcome, record_lengths);
  // A whole path must spell its whole source; ranged records were held to their ranges above.
  if (!ranged_records && records.front().record_type == RecordType::path && !differs &&
      source.size() != outcome.graph_length) {
    outcome.divergence_position = std::min<std::uint64_t>(source.size(), outcome.graph_length);
    differs = true;
  }
  std::optional<DifferenceFinder> finder;
  if (differences) {
    finder.emplace(source, record.identifier, record.source_index, record_name(record));
  }
  if (!differs) {
    take_graph_digests_from_source(records, source, ranged_records, outcome);
    if (finder) {
      for (std::size_t i = 0; i < records.size(); ++i) {
        finder->add_identical_record(records[i], record_lengths[i]);
      }
      outcome.differences = finder->finish();
    }
    return outcome;
  }
  outcome.status = OutcomeStatus::DIVERGENT;
  hash_spelled_graph(speller, records, outcome, finder ? &*finder : nullptr);
  if (finder) outcome.differences = finder->finish();
  return outcome;
}

Outcome make_missing_path(const SourceRecord& record, bool differences) {
  Outcome outcome;
  outcome.identifier = record.identifier;
  outcome.source_index = record.source_index;
  outcome.status = OutcomeStatus::MISSING_PATH;
  outcome.source_length = record.sequence.size();
  outcome.source_digests = sequence_digest(record.sequence);
  if (differences) {
    outcome.differences.emplace();
    outcome.differences->rows.push_back(missing_path_row(
        record.identifier, record.source_index, record_name(record), record.sequence.size()));
  }
  return outcome;
}

Outcome make_missing_source(const Graph& graph, const std::string& identifier,
                            StatisticsLevel level, const Cancellation& cancellation) {
  const std::vector<TraversalRecord>& records = graph.traversals.at(identifier);
  Outcome outcome;
  outcome.identifier = identifier;
  outcome.status = OutcomeStatus::MISSING_SOURCE;
  outcome.record_type = records.front().record_type;

  SequenceHasher hasher;
  Speller speller(graph, cancellation);
  for (const TraversalRecord& r : records) {
    speller.spell_chunks(r, [&](std::string_view bases) {
      hasher.update(bases);
      outcome.graph_length += bases.size();
      outcome.graph_ambiguous_bases += alphabet::count_ambiguous(bases.data(), bases.size());
    });
  }
  outcome.graph_digests = hasher.finish();

  if (level == StatisticsLevel::comprehensive) {
    ComparisonSummary summary;
    summary.graph_bases = outcome.graph_length;
    summary.graph_ambiguous_bases = outcome.graph_ambiguous_bases;
    summary.bases.missing_source = outcome.graph_length;
    summary.alignment_status = AlignmentStatus::not_applicable;
    outcome.comparison = summary;
  }
  return outcome;
}

void fill_comparison(Outcome& outcome, const Graph& graph, std::string_view source,
                     std::uint64_t max_cells, const Cancellation& cancellation) {
  const std::uint64_t source_size = source.size();
  ComparisonSummary s;
  s.source_bases = source_size;
  s.source_ambiguous_bases = alphabet::count_ambiguous(source.data(), source.size());

  switch (outcome.status) {
    case OutcomeStatus::MISSING_PATH:
      s.alignment_status = AlignmentStatus::not_applicable;
      s.bases.missing_path = source_size;
      break;
    case OutcomeStatus::IDENTICAL:
      s.graph_bases = outcome.graph_length;
      s.graph_ambiguous_bases = outcome.graph_ambiguous_bases;
      s.ambiguous_columns = outcome.graph_ambiguous_bases;
      s.length_delta = signed_delta(outcome.graph_length, outcome.addressed_source_bases);
      s.alignment_status = AlignmentStatus::not_required;
      s.edit_distance = 0;
      s.bases.matched = outcome.graph_length;
      s.bases.not_embedded = source_size - outcome.addressed_source_bases;
      break;
    case OutcomeStatus::DIVERGENT: {
      s.graph_bases = outcome.graph_length;
      s.length_delta = signed_delta(outcome.graph_length, outcome.addressed_source_bases);
      s.bases.not_embedded = source_size - outcome.addressed_source_bases;
      const std::vector<TraversalRecord>& records = graph.traversals.at(outcome.identifier);
      Speller speller(graph, cancellation);
      std::uint64_t used = 0;
      std::uint64_t graph_ambiguous = 0;
      EditCounts counts;
      bool exceeded = false;
      std::string spelled;
      for (const TraversalRecord& r : records) {
        spelled.clear();
        speller.spell_into(r, spelled);
        graph_ambiguous += alphabet::count_ambiguous(spelled.data(), spelled.size());
        std::string_view slice = source;
        if (r.start) {
          const std::uint64_t length = std::min(source_size - std::min(source_size, *r.start),
                                                r.end.value_or(*r.start) - *r.start);
          slice = source.substr(*r.start, length);  // throws std::out_of_range past the end
        }
        const AlignmentResult result =
            align(slice, spelled, max_cells - std::min(max_cells, used), &cancellation);
        if (!result.counts) {
          exceeded = true;
          break;
        }
        used += result.cells;
        counts.add(*result.counts);
      }
      s.graph_ambiguous_bases = graph_ambiguous;
      if (exceeded) {
        s.alignment_status = AlignmentStatus::limit_exceeded;
        s.bases.unaligned_divergent_source = outcome.addressed_source_bases;
        s.bases.unaligned_divergent_graph = outcome.graph_length;
      } else {
        s.alignment_status = AlignmentStatus::complete;
        static_cast<ColumnCounts&>(s.bases) = counts;
        s.ambiguous_columns = counts.ambiguous_columns;
        s.edit_distance = counts.edit_distance();
      }
      break;
    }
    case OutcomeStatus::MISSING_SOURCE:
      // The audit never asks for it: there is no source to summarise.
      s.alignment_status = AlignmentStatus::not_applicable;
      break;
  }
  outcome.comparison = s;
}

void fill_unaligned_comparison(Outcome& outcome, std::uint64_t source_length,
                               std::uint64_t source_ambiguous_bases) {
  ComparisonSummary s;
  s.source_bases = source_length;
  s.graph_bases = outcome.graph_length;
  s.source_ambiguous_bases = source_ambiguous_bases;
  s.graph_ambiguous_bases = outcome.graph_ambiguous_bases;
  s.length_delta = signed_delta(outcome.graph_length, outcome.addressed_source_bases);
  s.alignment_status = AlignmentStatus::memory_limit_exceeded;
  s.bases.not_embedded = source_length - outcome.addressed_source_bases;
  s.bases.unaligned_divergent_source = outcome.addressed_source_bases;
  s.bases.unaligned_divergent_graph = outcome.graph_length;
  outcome.comparison = s;
}

}  // namespace loomwise
