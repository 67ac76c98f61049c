// .Call entry point that gives the outcomes table's schema: its columns, names and types, with
// no rows. The R code and its tests read the schema from here rather than spelling it again.
#include <Rcpp.h>

#include <vector>

#include "r/entry_points.hpp"
#include "r/response_encoding.hpp"

extern "C" SEXP _loomwiseAudit_outcome_columns() {
  BEGIN_RCPP
  return loomwise::r::encode_outcomes(std::vector<loomwise::Outcome>());
  END_RCPP
}
