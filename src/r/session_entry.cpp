// The .Call entry point that ties a background R session to the process it works for.
#include <Rcpp.h>

#include <sys/types.h>

#include "core/owner_watch.hpp"
#include "r/conversions.hpp"
#include "r/entry_points.hpp"

// Ends this session when process `owner` has ended, after removing `folder`, the session's
// temporary folder.
extern "C" SEXP _loomwiseAudit_end_with_owner(SEXP owner, SEXP folder) {
  BEGIN_RCPP
  loomwise::end_with_owner(static_cast<pid_t>(Rcpp::as<int>(owner)),
                           loomwise::r::as_path(folder));
  return R_NilValue;
  END_RCPP
}
