// .Call entry point of the audit: request list (and an R function for progress, or NULL) in,
// result list out.
#include <Rcpp.h>

#include <exception>
#include <functional>

#include "engine/engine.hpp"
#include "r/entry_points.hpp"
#include "r/interrupt.hpp"
#include "r/progress_report.hpp"
#include "r/request_decoding.hpp"
#include "r/response_encoding.hpp"

extern "C" SEXP _loomwiseAudit_audit(SEXP request, SEXP progress) {
  BEGIN_RCPP
  const Rcpp::List list(request);  // as.list() when it is not a list already
  loomwise::EngineResponse response;
  try {
    const loomwise::AuditRequest decoded = loomwise::r::decode_request(list);
    loomwise::r::ProgressReport report(Rf_isFunction(progress) ? progress : R_NilValue);
    const std::function<void()> poll = [&report] {
      loomwise::r::poll_interrupt();
      report.maybe_report();
    };
    response = loomwise::run_engine(decoded, poll, &report.progress());
  } catch (Rcpp::internal::InterruptedException&) {
    throw;
  } catch (const std::exception& e) {
    response.diagnostics.emplace_back(loomwise::DiagnosticCategory::internal, "INTERNAL_ERROR",
                                      e.what());
  } catch (...) {
    response.diagnostics.emplace_back(loomwise::DiagnosticCategory::internal, "INTERNAL_ERROR",
                                      "unknown native failure");
  }
  return loomwise::r::encode_response(response);
  END_RCPP
}
