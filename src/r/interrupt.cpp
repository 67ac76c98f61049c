#include "r/interrupt.hpp"

#include <R_ext/Utils.h>
#include <Rcpp.h>

#include "r/entry_points.hpp"

namespace loomwise::r {
namespace {

void check_interrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

void poll_interrupt() {
  if (R_ToplevelExec(check_interrupt, nullptr) == FALSE) {
    throw Rcpp::internal::InterruptedException();
  }
}

}  // namespace loomwise::r

// An interrupt that came while R ran code that does not look for one (native code, the last
// steps before the session ends) is answered here, as R's own interrupt.
extern "C" SEXP _loomwiseAudit_poll_interrupt() {
  BEGIN_RCPP
  loomwise::r::poll_interrupt();
  return R_NilValue;
  END_RCPP
}
