// How the record names of one FASTA file become sequence identifiers, and the PanSN join that
// gives a W record its identifier: the one rule by which graph and sources meet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

// "sample#haplotype#name", into `out` (replacing what it held, reusing its capacity).
void pansn_join(std::string_view sample, std::string_view haplotype, std::string_view name,
                std::string& out);

}  // namespace loomwise
