// Registration of the package's .Call routines. The routines are found only through this table.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

namespace {

const R_CallMethodDef kCallMethods[] = {
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_loomwiseAudit(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
