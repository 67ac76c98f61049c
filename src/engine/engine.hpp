// The single entry into the engine: index the sources, read the graph, audit. Failures of the
// graph and audit stages become diagnostics; any diagnostic of the first two stages stops the
// run before the audit.
#pragma once

#include <functional>

#include "core/progress.hpp"
#include "engine/request.hpp"
#include "engine/response.hpp"

namespace loomwise {

// `poll` may be empty; otherwise every stage calls it now and then on this thread, and what
// it throws stops the run. A stage's failure becomes its diagnostic as stage_failure() maps it
// (engine/stage_failure.hpp); anything it does not map (among them the R interrupt signal, which
// is no std::exception) leaves run_engine unchanged; the partial response is discarded.
//
// `progress`, when given, is kept up to date as the stages run (see core/progress.hpp); `poll`
// may read it, and so may any other thread.
EngineResponse run_engine(const AuditRequest& request, const std::function<void()>& poll,
                          Progress* progress = nullptr);

}  // namespace loomwise
