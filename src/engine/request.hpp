// The input of one audit, as the R interface decodes it from the request list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/source_naming.hpp"

namespace loomwise {

enum class StatisticsLevel : std::int32_t { basic = 0, comprehensive = 1 };

// What an audit answers for. `sources`: every source record must be embedded, and one that no
// traversal names is MISSING_PATH. `graph`: what the graph embeds; a source record that no
// traversal names is listed as not in this graph, never read beyond its length, and no failure.
enum class AuditScope : std::int32_t { sources = 0, graph = 1 };

// The initial values serve C++ callers (tests, benchmarks) only: the R interface fills every
// field from its request list, whose values are audit_graph()'s, and the command line takes
// audit_graph()'s defaults too, so the defaults users see have their one home there.
struct AuditRequest {
  std::vector<SourceSpec> sources;  // a source's position here is its source index
  std::filesystem::path gfa;
  StatisticsLevel statistics = StatisticsLevel::basic;
  std::uint64_t threads = 1;
  std::uint64_t memoryBytes = std::uint64_t{1} << 30;
  std::uint64_t alignmentMaxCells = 10000000;
  std::filesystem::path tempDir;
  // P records named "name[start-end]" are read as fragments of "name" (GraphReadOptions).
  bool pathSubranges = false;
  AuditScope scope = AuditScope::sources;
  // Every difference of each divergent identifier, and every source interval no traversal
  // embeds, as rows of the result.
  bool differences = false;
};

}  // namespace loomwise
