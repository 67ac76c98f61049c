// How the record names of one FASTA file become sequence identifiers, and the PanSN join that
// gives a W record its identifier: the one rule by which graph and sources meet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/enum_names.hpp"

namespace loomwise {

// How the record names of one FASTA file become sequence identifiers.
enum class SourceMode : std::int32_t {
  none = 0,    // the record name unchanged
  pansn = 1,   // sample#haplotype#name
  prefix = 2,  // prefix followed by the name
};

// The modes' names, as requests and users write them.
inline constexpr EnumNames<SourceMode, 3> kSourceModeNames = {
    {{"none", SourceMode::none}, {"pansn", SourceMode::pansn}, {"prefix", SourceMode::prefix}}};

// Whether `field` can be a PanSN sample or haplotype: not empty, and without "#" (which would
// shift the fields of every identifier built with it) or a tab or line end (which no identifier
// of a GFA file can hold).
bool is_pansn_field(std::string_view field);

struct SourceSpec {
  std::filesystem::path path;
  SourceMode mode = SourceMode::none;
  std::string sample;
  std::string haplotype;
  std::string prefix;

  // The identifier under which the graph names the record `record_name` of this file.
  std::string identifier(const std::string& record_name) const;
  // The record name behind `identifier`, an identifier of this file: the identifier less what
  // the naming mode puts in front. An identifier that does not begin so is its own record name.
  std::string_view record_name(std::string_view identifier) const;
};

// The naming (mode, sample, haplotype, prefix; no path) under which the record `record_name` is
// identified as `target`: none when the two are equal; pansn when what `target` puts in front
// of the name is "sample#haplotype#" with both fields PanSN fields (is_pansn_field); prefix for any
// other text in front. Absent when `target` does not end with a non-empty `record_name`.
std::optional<SourceSpec> naming_for(std::string_view target, std::string_view record_name);

// "sample#haplotype#name", into `out` (replacing what it held, reusing its capacity).
void pansn_join(std::string_view sample, std::string_view haplotype, std::string_view name,
                std::string& out);

}  // namespace loomwise
