// The input of one audit, as the R interface decodes it from the request list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/enum_names.hpp"
#include "core/source_naming.hpp"

namespace loomwise {

enum class StatisticsLevel : std::int32_t { basic = 0, comprehensive = 1 };

inline constexpr EnumNames<StatisticsLevel, 2> kStatisticsLevelNames = {
    {{"basic", StatisticsLevel::basic}, {"comprehensive", StatisticsLevel::comprehensive}}};

// What an audit answers for. `sources`: every source record must be embedded, and one that no
// traversal names is MISSING_PATH. `graph`: what the graph embeds; a source record that no
// traversal names is listed as not in this graph, never read beyond its length, and no failure.
enum class AuditScope : std::int32_t { sources = 0, graph = 1 };

inline constexpr EnumNames<AuditScope, 2> kAuditScopeNames = {
    {{"sources", AuditScope::sources}, {"graph", AuditScope::graph}}};

// The initial values serve C++ callers (tests, benchmarks) only: the R interface fills every
// field from its request list, whose values are audit_graph()'s, and the command line takes
// audit_graph()'s defaults too, so the defaults users see have their one home there.
struct AuditRequest {
  std::vector<SourceSpec> sources;  // a source's position here is its source index
  std::filesystem::path gfa;
  StatisticsLevel statistics = StatisticsLevel::basic;
  std::uint64_t threads = 1;
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;
  std::uint64_t alignment_max_cells = 10000000;
  std::filesystem::path temp_dir;
  // P records named "name[start-end]" are read as fragments of "name" (GraphReadOptions).
  bool path_subranges = false;
  AuditScope scope = AuditScope::sources;
  // Every difference of each divergent identifier, and every source interval no traversal
  // embeds, as rows of the result.
  bool differences = false;
};

// The worker threads an audit of `records` source records runs: those asked for, at least one
// and at most one a record. Workers take source records, so more would only idle (or, for an
// absurd count, exhaust the system's threads); the result does not depend on their number.
inline std::uint64_t worker_threads(const AuditRequest& request, std::size_t records) {
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>(request.threads, records));
}

}  // namespace loomwise
