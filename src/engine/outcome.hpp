// The verdict on one identifier, its optional comparison summary, and the statistics summed
// over outcomes: globally, per source file and per record type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/alignment.hpp"
#include "engine/difference_rows.hpp"
#include "engine/sequence_hasher.hpp"
#include "io/graph.hpp"

namespace loomwise {

enum class OutcomeStatus : std::int32_t {
  IDENTICAL = 0,       // both sides exist and no difference was found
  DIVERGENT = 1,       // both sides exist and differ
  MISSING_PATH = 2,    // a source sequence without P or W record
  MISSING_SOURCE = 3,  // graph records without a source sequence
};

enum class AlignmentStatus : std::int32_t {
  not_applicable = 0,         // one side is missing
  not_required = 1,           // the sides are identical
  complete = 2,               // every alignment finished within its cell limit
  limit_exceeded = 3,         // an alignment reached its cell limit
  memory_limit_exceeded = 4,  // the pair exceeds the whole memory budget; nothing was aligned
};

const char* status_name(OutcomeStatus status) noexcept;
const char* alignment_status_name(AlignmentStatus status) noexcept;

// Where the first differing graph base lies.
struct DivergenceSite {
  std::string segment;  // as written in the traversal
  Orientation orientation = Orientation::forward;
  std::uint64_t traversal_position_1based = 0;  // within the step, in reading direction
  std::uint64_t segment_position_1based = 0;    // on the segment's stored sequence
};

struct SourceRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
};

struct RangeLengths {
  std::uint64_t range_length = 0;  // what a W record's range declares
  std::uint64_t walk_length = 0;   // what its walk spells
};

// The alignment columns of the compared bases, and where the other bases went.
struct BaseStatistics : ColumnCounts {
  std::uint64_t not_embedded = 0;    // source bases no traversal addresses
  std::uint64_t missing_path = 0;    // source bases of an identifier the graph lacks
  std::uint64_t missing_source = 0;  // graph bases of an identifier the sources lack
  std::uint64_t unaligned_divergent_source = 0;
  std::uint64_t unaligned_divergent_graph = 0;

  void add(const BaseStatistics& other) noexcept;
};

struct ComparisonSummary {
  std::uint64_t source_bases = 0;
  std::uint64_t graph_bases = 0;
  std::uint64_t source_ambiguous_bases = 0;
  std::uint64_t graph_ambiguous_bases = 0;
  std::uint64_t ambiguous_columns = 0;
  std::optional<std::int64_t> length_delta;  // graph_length - addressed_source_bases
  AlignmentStatus alignment_status = AlignmentStatus::not_applicable;
  std::optional<std::uint64_t> edit_distance;
  BaseStatistics bases;
};

struct Outcome {
  std::string identifier;
  std::optional<std::uint64_t> source_index;  // 0-based; present when a source carries it
  OutcomeStatus status = OutcomeStatus::IDENTICAL;
  std::optional<RecordType> record_type;  // of the first stored record, when the graph has it
  std::uint64_t source_length = 0;
  std::uint64_t graph_length = 0;
  std::optional<std::uint64_t> divergence_position;  // 0-based, source coordinates
  std::optional<DivergenceSite> divergence_site;
  std::optional<SourceRange> source_range;
  std::optional<RangeLengths> range_lengths;
  std::optional<std::uint64_t> range_mismatch_position;
  std::uint64_t addressed_source_bases = 0;
  std::uint64_t graph_ambiguous_bases = 0;
  std::optional<SequenceDigests> source_digests;
  std::optional<SequenceDigests> addressed_source_digests;
  std::optional<SequenceDigests> graph_digests;
  std::optional<ComparisonSummary> comparison;  // comprehensive level only
  // When the request asks for differences: this identifier's rows and spans, until the audit
  // gathers them into its result.
  std::optional<IdentifierDifferences> differences;
};

enum class DivergenceKind { RANGE_LENGTH, BASE, END };
const char* divergence_kind_name(DivergenceKind kind) noexcept;
// Derived, never stored: absent when the outcome has no divergence position.
std::optional<DivergenceKind> divergence_kind(const Outcome& outcome) noexcept;

// Source bases that an IDENTICAL outcome's graph holds, whichever count records the gap: ranged
// records that leave parts of the source out address fewer bases than it has, and a walk without
// range that spells only a prefix of its source spells fewer than it addresses. Absent for every
// other status.
std::optional<std::uint64_t> embedded_bases(const Outcome& outcome) noexcept;

// Graph bases past the source's last base, when the first difference is the first of them: the
// traversal spells its whole source and goes on. Absent otherwise, a walk that overruns its range
// included (that difference is the range's, RANGE_LENGTH).
std::optional<std::uint64_t> bases_past_source_end(const Outcome& outcome) noexcept;

struct Aggregate {
  std::uint64_t source_sequences = 0;
  std::uint64_t graph_traversals = 0;
  std::uint64_t source_bases = 0;
  std::uint64_t graph_bases = 0;
  std::uint64_t source_ambiguous_bases = 0;
  std::uint64_t graph_ambiguous_bases = 0;
  std::uint64_t ambiguous_columns = 0;
  std::uint64_t edit_distance = 0;
  std::uint64_t aligned_columns = 0;
  std::uint64_t completed_alignments = 0;
  std::uint64_t unavailable_alignments = 0;
  BaseStatistics bases;
  std::map<OutcomeStatus, std::uint64_t> statuses;

  // Does nothing for an outcome without a comparison summary.
  void add(const Outcome& outcome);
};

struct AggregateStatistics {
  Aggregate global;
  std::vector<Aggregate> by_source;  // one per source of the request, in request order
  std::map<RecordType, Aggregate> by_record_type;
};

// Sums the outcomes, in their order, into the three views.
AggregateStatistics build_statistics(const std::vector<Outcome>& outcomes, std::size_t sources);

}  // namespace loomwise
