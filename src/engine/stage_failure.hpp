// What a failed stage of a run reports: the one mapping from what a stage throws to its
// diagnostic, for every stage alike.
#pragma once

#include <filesystem>

#include "core/diagnostics.hpp"

namespace loomwise {

enum class Stage { sources, graph, audit };

// Called inside a catch block: the diagnostic of the exception in flight. std::bad_alloc is
// "OUT_OF_MEMORY" and a TempStoreError "TEMP_STORE" (its file in `path`, its reason in the
// detail "reason") in any stage; in the graph stage a reader's InputError is "GFA_READ" naming
// `input`; in the audit stage any other std::runtime_error is "AUDIT_FAILED". Anything else (the
// caller's poll, a logic error of the engine) is rethrown.
Diagnostic stage_failure(Stage stage, const std::filesystem::path& input);

}  // namespace loomwise
