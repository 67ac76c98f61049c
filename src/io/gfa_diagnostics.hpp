// The diagnostics of one graph reading, in the order the file's lines call for: each names the
// graph file, and, unless it is about the file as a whole, the line it was raised on.
//
// Some checks can only be made after the last line (a per-step overlap against its segments'
// lengths, a range against its source's length). Their diagnostics are placed where they would
// have stood had they been raised on their own line: the caller notes position() when the line
// is read and gives it to place_late().
//
// Members throw only std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/diagnostics.hpp"

namespace loomwise {

class GfaDiagnostics {
 public:
  explicit GfaDiagnostics(const std::filesystem::path& file) : file_(file) {}

  // The line that diagnostics report: the one being handled.
  std::uint64_t line = 0;

  // A diagnostic of the current line, added to the list.
  Diagnostic& raise(DiagnosticCategory category, const char* code, const char* message);
  // A diagnostic of the file as a whole (no line), added to the list.
  Diagnostic& raise_for_file(DiagnosticCategory category, const char* code, const char* message);
  // A diagnostic of `line`, not added to the list.
  Diagnostic make(DiagnosticCategory category, const char* code, const char* message,
                  std::uint64_t line) const;
  void add(Diagnostic d) { list_.push_back(std::move(d)); }

  // Where the next diagnostic added goes, and the one there.
  std::size_t position() const noexcept { return list_.size(); }
  Diagnostic& at(std::size_t position) { return list_[position]; }

  // `d` (whose line is set) is to go at `position`, before what was added from there on.
  void place_late(std::size_t position, Diagnostic d) { late_.emplace_back(position, std::move(d)); }
  // Puts the diagnostics given to place_late() where they go; the list is then in its order.
  void insert_late();

  // The list, once insert_late() has run.
  std::vector<Diagnostic> take() { return std::move(list_); }

 private:
  const std::filesystem::path& file_;
  std::vector<Diagnostic> list_;
  std::vector<std::pair<std::size_t, Diagnostic>> late_;
};

}  // namespace loomwise
