/*
 * Gives each category its static text and builds a diagnostic from the parts it must have; the
 * optional fields and details start out empty.
 */
#include "core/diagnostics.hpp"

#include <utility>

namespace loomwise {

const char* category_name(DiagnosticCategory category) noexcept {
  switch (category) {
    case DiagnosticCategory::source: return "source";
    case DiagnosticCategory::gfa: return "gfa";
    case DiagnosticCategory::correspondence: return "correspondence";
    case DiagnosticCategory::operational: return "operational";
    // Also catches a number cast to the enum from outside its range, so the result is never null.
    default: return "internal";
  }
}

Diagnostic::Diagnostic(DiagnosticCategory category, std::string code, std::string message,
                       std::optional<std::filesystem::path> path)
    : category(category),
      code(std::move(code)),
      message(std::move(message)),
      path(std::move(path)) {}

}  // namespace loomwise
