// The input of one audit, as the R interface decodes it from the request list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace loomwise {

// How the record names of one FASTA file become sequence identifiers.
enum class SourceMode : std::int32_t {
  none = 0,    // the record name unchanged
  pansn = 1,   // sample#haplotype#name
  prefix = 2,  // prefix followed by the name
};

struct SourceSpec {
  std::filesystem::path path;
  SourceMode mode = SourceMode::none;
  std::string sample;
  std::string haplotype;
  std::string prefix;

  // The identifier under which the graph names the record `record_name` of this file.
  std::string identifier(const std::string& record_name) const;
};

enum class StatisticsLevel : std::int32_t { basic = 0, comprehensive = 1 };

struct AuditRequest {
  std::vector<SourceSpec> sources;  // a source's position here is its source index
  std::filesystem::path gfa;
  StatisticsLevel statistics = StatisticsLevel::basic;
  std::uint64_t threads = 1;
  std::uint64_t memoryBytes = 1073741824;
  std::uint64_t alignmentMaxCells = 10000000;
  std::filesystem::path tempDir;
};

}  // namespace loomwise
