// Hands the engine's progress counters to an R function now and then: the poll calls it on R's
// main thread, never more often than every 200 ms, as update(stage, done, total) with `stage`
// one of "sources", "graph", "sources_graph" (both at once) and "audit", and `total` 0 when it
// is not known. The function is expected to catch its own errors: a failed call is taken for an
// interrupt by the user, as the interrupt check takes it.
#pragma once

#include <Rcpp.h>

#include <chrono>

#include "core/progress.hpp"

namespace loomwise::r {

class ProgressReport {
 public:
  // `update` is an R function, or R_NilValue for no report at all. It must stay protected for
  // as long as the report lives (an argument of the running .Call is).
  explicit ProgressReport(SEXP update) : update_(update) {}

  Progress& progress() noexcept { return progress_; }

  // Calls the R function when it is due. Throws Rcpp's interrupt signal when the call fails.
  void maybe_report();

 private:
  SEXP update_;
  Progress progress_;
  bool combined_ = false;  // the graph was read while the sources were still being indexed
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

}  // namespace loomwise::r
