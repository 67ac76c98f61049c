// The one problem record of every stage. Problems found in the inputs are collected as
// diagnostics in the order they are raised, never thrown; nothing sorts or deduplicates them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace loomwise {

enum class DiagnosticCategory : int {
  source = 0,          // a source FASTA file
  gfa = 1,             // the graph file, and failure to read it
  correspondence = 2,  // disagreement between graph and sources found while reading the graph
  operational = 3,     // a run resource or a whole stage: temporary store, memory, audit
  internal = 4,        // the native layer itself
};

// Static text of a category; any value outside source..operational reads "internal".
const char* category_name(DiagnosticCategory category) noexcept;

struct Diagnostic {
  DiagnosticCategory category;
  std::string code;
  std::string message;
  std::optional<std::filesystem::path> path;
  std::optional<std::uint64_t> line;
  std::optional<std::string> identifier;
  std::optional<std::uint64_t> position;
  std::optional<std::string> symbol;
  // Named extra values, numbers as decimal text; keys iterate in ascending byte order.
  std::map<std::string, std::string> details;

  Diagnostic(DiagnosticCategory category, std::string code, std::string message,
             std::optional<std::filesystem::path> path = std::nullopt);
  Diagnostic(Diagnostic&&) noexcept = default;
  Diagnostic& operator=(Diagnostic&&) noexcept = default;
  Diagnostic(const Diagnostic&) = delete;
  Diagnostic& operator=(const Diagnostic&) = delete;
  ~Diagnostic() = default;
};

}  // namespace loomwise
