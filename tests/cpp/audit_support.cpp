#include "audit_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/alphabet.hpp"

namespace loomwise::test {

AuditInputs::AuditInputs(const std::string& gfa, const std::vector<std::string>& fastas) {
  gfa_path = dir / "graph.gfa";
  write_file(gfa_path, gfa);
  for (std::size_t i = 0; i < fastas.size(); ++i) {
    fasta_paths.push_back(dir / ("source" + std::to_string(i) + ".fa"));
    write_file(fasta_paths.back(), fastas[i]);
  }
  temp = dir / "tmp";
  std::filesystem::create_directory(temp);
}

AuditRequest AuditInputs::request(StatisticsLevel level, std::uint64_t threads) const {
  AuditRequest request;
  for (const auto& path : fasta_paths) {
    SourceSpec source_spec;
    source_spec.path = path;
    request.sources.push_back(source_spec);
  }
  request.gfa = gfa_path;
  request.statistics = level;
  request.threads = threads;
  request.tempDir = temp;
  return request;
}

const Outcome& outcome_of(const AuditResult& result, const std::string& identifier) {
  for (const Outcome& o : result.outcomes) {
    if (o.identifier == identifier) return o;
  }
  ADD_FAILURE() << "no outcome for " << identifier;
  throw std::runtime_error("no outcome for " + identifier);
}

std::string reverse_complement(const std::string& bases) {
  std::string out(bases.size(), '\0');
  if (!alphabet::reverse_complement(bases.data(), bases.size(), out.data())) {
    throw std::runtime_error("no complement");
  }
  return out;
}

}  // namespace loomwise::test
