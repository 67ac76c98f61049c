// Registration of the package's .Call routines. R finds them only through this table.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "r/entry_points.hpp"

namespace {

const R_CallMethodDef kCallMethods[] = {
    {"_loomwiseAudit_audit", reinterpret_cast<DL_FUNC>(&_loomwiseAudit_audit), 1},
    {"_loomwiseAudit_align", reinterpret_cast<DL_FUNC>(&_loomwiseAudit_align), 3},
    {"_loomwiseAudit_spool_test", reinterpret_cast<DL_FUNC>(&_loomwiseAudit_spool_test), 1},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_loomwiseAudit(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
