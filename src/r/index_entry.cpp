// .Call entry point that writes the faidx index of one FASTA file: NULL when written, else the
// reason as one string. One file per call, so that R can be interrupted between files.
#include <Rcpp.h>

#include <exception>
#include <string>

#include "io/faidx.hpp"
#include "r/conversions.hpp"
#include "r/entry_points.hpp"

extern "C" SEXP _loomwiseAudit_index_fasta(SEXP path) {
  BEGIN_RCPP
  const std::filesystem::path file = loomwise::r::as_path(path);
  try {
    loomwise::write_faidx(file);
  } catch (const std::exception& e) {
    return Rcpp::wrap(std::string(e.what()));
  }
  return R_NilValue;
  END_RCPP
}
