// Runs whole audits on small inputs written by the test itself.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "test_support.hpp"

namespace loomwise::test {

// A graph and its sources as texts, written into a scratch directory; the request's temporary
// directory is a subdirectory "tmp" of it.
struct AuditInputs {
  AuditInputs(const std::string& gfa, const std::vector<std::string>& fastas);
  AuditRequest request(StatisticsLevel level = StatisticsLevel::basic,
                       std::uint64_t threads = 1) const;
  ScratchDir dir;
  std::filesystem::path gfa_path;
  std::vector<std::filesystem::path> fasta_paths;
  std::filesystem::path temp;
};

// The outcome of `identifier`; fails the test when there is none.
const Outcome& outcome_of(const AuditResult& result, const std::string& identifier);

// The whole result as text, one line per outcome with every field, then every statistic and the
// telemetry that does not depend on timing (the peak of tracked bytes does): two results with
// equal lines are equal.
std::vector<std::string> describe_whole(const AuditResult& result);

// Reverse complement of upper- or lower-case bases.
std::string reverse_complement(const std::string& bases);

}  // namespace loomwise::test
