#include "io/gfa_diagnostics.hpp"

#include <algorithm>

namespace loomwise {

Diagnostic& GfaDiagnostics::raise(DiagnosticCategory category, const char* code,
                                  const char* message) {
  Diagnostic& d = raise_for_file(category, code, message);
  d.line = line;
  return d;
}

Diagnostic& GfaDiagnostics::raise_for_file(DiagnosticCategory category, const char* code,
                                           const char* message) {
  return list_.emplace_back(category, code, message, file_);
}

Diagnostic GfaDiagnostics::make(DiagnosticCategory category, const char* code,
                                const char* message, std::uint64_t at_line) const {
  Diagnostic d(category, code, message, file_);
  d.line = at_line;
  return d;
}

// Checks of different kinds are made one kind after the other, so the diagnostics bound for one
// place are put in the order of their lines (the line is always set).
void GfaDiagnostics::insert_late() {
  if (late_.empty()) return;
  std::stable_sort(late_.begin(), late_.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second.line < *b.second.line;
  });
  std::vector<Diagnostic> merged;
  merged.reserve(list_.size() + late_.size());
  std::size_t kept = 0;
  for (auto& [position, d] : late_) {
    for (; kept < position; ++kept) merged.push_back(std::move(list_[kept]));
    merged.push_back(std::move(d));
  }
  for (; kept < list_.size(); ++kept) merged.push_back(std::move(list_[kept]));
  list_ = std::move(merged);
  late_.clear();
}

}  // namespace loomwise
