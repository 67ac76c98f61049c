// The output of one engine run, as the R interface encodes it into the result list.
//
// Invariants of a response from run_engine: a result implies provenance and no diagnostics;
// provenance without a result comes with exactly one diagnostic, that of the failed audit; no
// provenance means no result and at least one diagnostic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostics.hpp"
#include "engine/memory_budget.hpp"
#include "engine/outcome.hpp"
#include "io/graph.hpp"

namespace loomwise {

// A source record that no traversal names, under the scope `graph`: neither compared nor hashed.
struct NotInGraph {
  std::string identifier;
  std::uint64_t source_index = 0;  // 0-based
  std::uint64_t source_length = 0;
  std::string source_record;  // the record's name as written in its file
};

// How many outcomes have each status.
struct StatusCounts {
  std::uint64_t identical = 0;
  std::uint64_t divergent = 0;
  std::uint64_t missing_path = 0;
  std::uint64_t missing_source = 0;
};

struct AuditResult {
  std::vector<Outcome> outcomes;  // sorted by identifier, byte by byte
  std::optional<AggregateStatistics> statistics;  // comprehensive level only
  MemoryTelemetry telemetry;
  // Under the scope `graph` only (else absent): sorted by identifier, byte by byte.
  std::optional<std::vector<NotInGraph>> not_in_graph;
  // When the request asks for differences (else absent): ordered by identifier, then source
  // start, then graph start; and one span per compared traversal record, by identifier.
  std::optional<std::vector<Difference>> differences;
  std::optional<std::vector<TraversalSpan>> traversal_spans;

  // The outcomes counted by status.
  StatusCounts counts() const {
    StatusCounts c;
    for (const Outcome& o : outcomes) {
      switch (o.status) {
        case OutcomeStatus::IDENTICAL: ++c.identical; break;
        case OutcomeStatus::DIVERGENT: ++c.divergent; break;
        case OutcomeStatus::MISSING_PATH: ++c.missing_path; break;
        case OutcomeStatus::MISSING_SOURCE: ++c.missing_source; break;
      }
    }
    return c;
  }
};

// The inputs as the readers saw them.
struct NativeProvenance : GraphProvenance {
  std::vector<std::string> fasta_compressions;  // "plain", "gzip", or "" when a file failed to open
};

// Wall-clock seconds of each stage, measured on a steady clock. A stage that did not run (the
// audit after a diagnostic of the first two stages, every stage when the request could not be
// decoded) has no time. With two or more threads the sources are indexed while the graph is
// read: those two times overlap.
struct StageSeconds {
  std::optional<double> sources;
  std::optional<double> graph;
  std::optional<double> audit;
};

struct EngineResponse {
  std::optional<AuditResult> result;
  std::optional<NativeProvenance> native_provenance;
  std::vector<Diagnostic> diagnostics;
  StageSeconds stage_seconds;
  // How each source was read, one entry per source in request order: "index" (its faidx index,
  // records read at random under the scope `graph`), "stream", or "stream: " and why its index
  // was not used. Present under the scope `graph`, and whenever a source has an index.
  std::optional<std::vector<std::string>> source_reads;
};

}  // namespace loomwise
