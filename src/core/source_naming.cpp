/*
 * Converts between record names and identifiers, and infers a naming from a pair of them.
 * SourceSpec adds and strips the same lead, built by pansn_join in pansn mode, so the two
 * directions agree. naming_for cuts the name off the end of the target and picks the mode from
 * what is left; identifier on its result gives the target again.
 */
#include "core/source_naming.hpp"

namespace loomwise {

bool is_pansn_field(std::string_view field) {
  return !field.empty() && field.find_first_of("#\t\r\n") == std::string_view::npos;
}

void pansn_join(std::string_view sample, std::string_view haplotype, std::string_view name,
                std::string& out) {
  out.clear();
  out.reserve(sample.size() + haplotype.size() + name.size() + 2);
  out.append(sample).append(1, '#').append(haplotype).append(1, '#').append(name);
}

std::string SourceSpec::identifier(const std::string& record_name) const {
  switch (mode) {
    case SourceMode::pansn: {
      std::string id;
      pansn_join(sample, haplotype, record_name, id);
      return id;
    }
    case SourceMode::prefix: return prefix + record_name;
    case SourceMode::none: break;
  }
  return record_name;
}

std::string_view SourceSpec::record_name(std::string_view identifier) const {
  std::string lead;
  // An empty name leaves just the lead, such as "S1#1#".
  if (mode == SourceMode::pansn) pansn_join(sample, haplotype, "", lead);
  if (mode == SourceMode::prefix) lead = prefix;
  if (!lead.empty() && identifier.substr(0, lead.size()) == lead) {
    identifier.remove_prefix(lead.size());
  }
  return identifier;
}

std::optional<SourceSpec> naming_for(std::string_view target, std::string_view record_name) {
  SourceSpec naming;
  if (target == record_name) return naming;
  // The size test comes first so that the subtraction below cannot wrap.
  if (record_name.empty() || target.size() < record_name.size() ||
      target.substr(target.size() - record_name.size()) != record_name) {
    return std::nullopt;
  }
  const std::string_view lead = target.substr(0, target.size() - record_name.size());
  // "sample#haplotype#": the sample ends at the first "#", the haplotype at the last.
  const std::size_t first = lead.find('#');
  // For "S1#1#" first is 2, giving sample "S1" and haplotype "1". A lone "S1#" fails first + 1 <
  // size (3 < 3), and "a#b#c#" yields the haplotype "b#c", which is no PanSN field, so both become
  // prefixes.
  if (first != lead.npos && lead.back() == '#' && first + 1 < lead.size()) {
    const std::string_view sample = lead.substr(0, first);
    const std::string_view haplotype = lead.substr(first + 1, lead.size() - first - 2);
    if (is_pansn_field(sample) && is_pansn_field(haplotype)) {
      naming.mode = SourceMode::pansn;
      naming.sample = std::string(sample);
      naming.haplotype = std::string(haplotype);
      return naming;
    }
  }
  naming.mode = SourceMode::prefix;
  naming.prefix = std::string(lead);
  return naming;
}

}  // namespace loomwise
