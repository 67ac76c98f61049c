// .Call entry point of the temporary-store check.
#include <Rcpp.h>

#include <filesystem>

#include "engine/temp_store_check.hpp"
#include "r/conversions.hpp"
#include "r/entry_points.hpp"

extern "C" SEXP _loomwiseAudit_spool_test(SEXP dir) {
  // The macros turn a C++ exception thrown by the path conversion or the check into an R error,
  // since it must not unwind through R's C frames.
  BEGIN_RCPP
  const loomwise::TempStoreCheck check = loomwise::check_temp_store(loomwise::r::as_path(dir));
  return Rcpp::List::create(Rcpp::Named("path") = loomwise::r::path_text(check.path),
                            Rcpp::Named("cleaned") = check.cleaned);
  END_RCPP
}
