// .Call entry point that writes the faidx index of one FASTA file: NULL when written (or, unless
// `overwrite`, when the index beside it is one the audit would use), else the reason as one
// string. One file per call, so that R can be interrupted between files.
#include <Rcpp.h>

#include <exception>
#include <string>

#include "io/faidx.hpp"
#include "r/conversions.hpp"
#include "r/entry_points.hpp"

extern "C" SEXP _loomwiseAudit_index_fasta(SEXP path, SEXP overwrite) {
  BEGIN_RCPP
  const std::filesystem::path file = loomwise::r::as_path(path);
  // Current by the audit's own rule: an index it would refuse is written again.
  if (!Rcpp::as<bool>(overwrite) && loomwise::probe_faidx(file).usable) return R_NilValue;
  try {
    loomwise::write_faidx(file);
  } catch (const std::exception& e) {
    return Rcpp::wrap(std::string(e.what()));
  }
  return R_NilValue;
  END_RCPP
}
