#include "core/source_naming.hpp"

namespace loomwise {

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

}  // namespace loomwise
