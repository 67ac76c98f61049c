/*
 * Turns the engine's atomic counters into calls of an R function. A poll that is due picks one
 * stage from the started and finished flags, reads its counters, and makes the call inside
 * R_ToplevelExec, so that an R error cannot jump across C++ frames.
 */
#include "r/progress_report.hpp"

#include <Rcpp.h>

#include <cstdint>

namespace loomwise::r {
namespace {

constexpr std::chrono::milliseconds kReportEvery{200};

struct Report {
  SEXP update;
  const char* stage;
  double done;
  double total;
};

void call_update(void* data) {
  const Report& report = *static_cast<const Report*>(data);
  // Each new object is protected before the next allocation, which may run the garbage collector.
  SEXP stage = PROTECT(Rf_mkString(report.stage));
  SEXP done = PROTECT(Rf_ScalarReal(report.done));
  SEXP total = PROTECT(Rf_ScalarReal(report.total));
  SEXP call = PROTECT(Rf_lang4(report.update, stage, done, total));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(4);
}

double load(const std::atomic<std::uint64_t>& value) {
  return static_cast<double>(value.load(std::memory_order_relaxed));
}

}  // namespace

void ProgressReport::maybe_report() {
  if (update_ == R_NilValue) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + kReportEvery;

  const StageProgress& sources = progress_.sources;
  const StageProgress& graph = progress_.graph;
  const StageProgress& audit = progress_.audit;
  const bool graph_started = graph.started.load(std::memory_order_acquire);
  // Never reset: once a poll has seen both stages overlap, later reports keep the summed stage
  // until the audit starts, even after the sources finish.
  if (graph_started && !sources.finished.load(std::memory_order_acquire)) combined_ = true;
  Report report{update_, "sources", load(sources.done), load(sources.total)};
  if (audit.started.load(std::memory_order_acquire)) {
    report = Report{update_, "audit", load(audit.done), load(audit.total)};
  } else if (combined_) {
    // A graph of unknown size leaves the whole unknown.
    const double graph_total = load(graph.total);
    // Totals of 100 and 50 give 150; totals of 100 and 0 give 0.
    report = Report{update_, "sources_graph", load(sources.done) + load(graph.done),
                    graph_total > 0 ? load(sources.total) + graph_total : 0};
  } else if (graph_started) {
    report = Report{update_, "graph", load(graph.done), load(graph.total)};
  }
  if (R_ToplevelExec(call_update, &report) == FALSE) {
    throw Rcpp::internal::InterruptedException();
  }
}

}  // namespace loomwise::r
