/*
 * Sorts the exception in flight by rethrowing it into its own handlers, first by type and then by
 * stage.
 */
#include "engine/stage_failure.hpp"

#include <exception>
#include <new>
#include <stdexcept>

#include "core/input_error.hpp"
#include "core/spool.hpp"

namespace loomwise {

Diagnostic stage_failure(Stage stage, const std::filesystem::path& input) {
  try {
    // With no exception in flight this calls std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    return Diagnostic(DiagnosticCategory::operational, "OUT_OF_MEMORY", "memory allocation failed");
  } catch (const TempStoreError& e) {
    // The store failed, not the graph or the audit, whichever stage met it.
    Diagnostic d(DiagnosticCategory::operational, "TEMP_STORE", "the temporary store failed");
    if (!e.file().empty()) d.path = e.file();
    d.details.emplace("reason", e.reason());
    return d;
  } catch (const std::runtime_error& e) {
    // Catching by reference keeps the dynamic type for this cast; an InputError in the audit stage
    // becomes AUDIT_FAILED below.
    if (stage == Stage::graph && dynamic_cast<const InputError*>(&e) != nullptr) {
      return Diagnostic(DiagnosticCategory::gfa, "GFA_READ", e.what(), input);
    }
    if (stage == Stage::audit) {
      return Diagnostic(DiagnosticCategory::operational, "AUDIT_FAILED", e.what());
    }
    // Reached in the sources stage, and in the graph stage when the error is no InputError.
    throw;
  }
}

}  // namespace loomwise
