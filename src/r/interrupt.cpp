/*
 * R_CheckUserInterrupt leaves by a long jump; R_ToplevelExec stops it and returns FALSE, which
 * becomes a C++ exception.
 */
#include "r/interrupt.hpp"

#include <R_ext/Utils.h>
#include <Rcpp.h>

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
