/*
 * Turns record names into sequence identifiers and back, and infers a naming from one matching
 * pair. Both directions build the PanSN lead with the same join, so they agree on the text in
 * front of a name.
 */
#include "core/source_naming.hpp"

namespace loomwise {

void pansn_join(std::string_view sample, std::string_view haplotype, std::string_view name,
                std::string& out) {
  // None of the views may point into `out`, which is emptied before they are read.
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
  // Joined with an empty name, the result is just the lead: "s" and "1" give "s#1#".
  if (mode == SourceMode::pansn) pansn_join(sample, haplotype, "", lead);
  if (mode == SourceMode::prefix) lead = prefix;
  if (!lead.empty() && identifier.substr(0, lead.size()) == lead) {
    identifier.remove_prefix(lead.size());
  }
  // Still a view of the caller's characters, valid only as long as they are.
  return identifier;
}

std::optional<SourceSpec> naming_for(std::string_view target, std::string_view record_name) {
  SourceSpec naming;
  if (target == record_name) return naming;
  if (record_name.empty() || target.size() < record_name.size() ||
      target.substr(target.size() - record_name.size()) != record_name) {
    return std::nullopt;
  }
  const std::string_view lead = target.substr(0, target.size() - record_name.size());
  // "sample#haplotype#": two fields, each ended by the one "#" that follows it.
  const std::size_t first = lead.find('#');
  const std::size_t second = first == lead.npos ? lead.npos : lead.find('#', first + 1);
  // "s#1#" has its marks at 1 and 3 and size 4, so it is pansn; "s##" (empty haplotype) and
  // "s#1#x#" (text after the second mark) fall through to prefix.
  if (first != 0 && second != lead.npos && second > first + 1 && second + 1 == lead.size()) {
    naming.mode = SourceMode::pansn;
    naming.sample = std::string(lead.substr(0, first));
    naming.haplotype = std::string(lead.substr(first + 1, second - first - 1));
    return naming;
  }
  naming.mode = SourceMode::prefix;
  naming.prefix = std::string(lead);
  return naming;
}

}  // namespace loomwise
