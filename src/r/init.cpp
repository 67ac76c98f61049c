// Registration of the package's .Call routines. R finds them only through this table.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "r/entry_points.hpp"

namespace {

// R stores every routine as a DL_FUNC and calls it with its registered number of arguments;
// the detour through void (*)() says that the change of function type is meant.
template <class Function>
DL_FUNC routine(Function* function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

const R_CallMethodDef kCallMethods[] = {
    {"_loomwiseAudit_audit", routine(&_loomwiseAudit_audit), 2},
    {"_loomwiseAudit_align", routine(&_loomwiseAudit_align), 3},
    {"_loomwiseAudit_spool_test", routine(&_loomwiseAudit_spool_test), 1},
    {"_loomwiseAudit_outcome_columns", routine(&_loomwiseAudit_outcome_columns), 0},
    {"_loomwiseAudit_path_kind", routine(&_loomwiseAudit_path_kind), 1},
    {"_loomwiseAudit_write_stdout", routine(&_loomwiseAudit_write_stdout), 1},
    {"_loomwiseAudit_stage_file", routine(&_loomwiseAudit_stage_file), 2},
    {"_loomwiseAudit_commit_file", routine(&_loomwiseAudit_commit_file), 1},
    {"_loomwiseAudit_discard_file", routine(&_loomwiseAudit_discard_file), 1},
    {"_loomwiseAudit_poll_interrupt", routine(&_loomwiseAudit_poll_interrupt), 0},
    {"_loomwiseAudit_end_with_owner", routine(&_loomwiseAudit_end_with_owner), 2},
    {"_loomwiseAudit_index_fasta", routine(&_loomwiseAudit_index_fasta), 2},
    {"_loomwiseAudit_path_fragments", routine(&_loomwiseAudit_path_fragments), 1},
    {"_loomwiseAudit_namings", routine(&_loomwiseAudit_namings), 3},
    {"_loomwiseAudit_request_names", routine(&_loomwiseAudit_request_names), 0},
    {"_loomwiseAudit_pansn_fields", routine(&_loomwiseAudit_pansn_fields), 1},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_loomwiseAudit(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
