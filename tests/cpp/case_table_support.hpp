// The table of graph cases under tests/fixtures that the C++ and the R tests both read:
// gfa_cases.tsv gives each case's inputs and the facts of its graph, gfa_diagnostics.tsv the
// diagnostics that it raises, in order. An empty field is an absent value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace loomwise::test {

struct GfaCase {
  std::string name;
  std::filesystem::path gfa;
  std::vector<std::filesystem::path> fastas;
  bool path_subranges = false;
  std::string version;
  std::uint64_t paths = 0;
  std::uint64_t walks = 0;
  bool blunt = false;
  // "completed" or "invalid"; when completed, each traversal or source as "identifier=STATUS",
  // by identifier.
  std::string state;
  std::vector<std::string> outcomes;
  // As describe() writes them.
  std::vector<std::string> diagnostics;
};

std::vector<GfaCase> gfa_cases();

// The length of each record of the case's FASTA fixtures, by name.
std::map<std::string, std::uint64_t> source_lengths(const GfaCase& c);

}  // namespace loomwise::test
