// .Call entry point that aligns one source sequence with one graph sequence outside an audit.
#include <Rcpp.h>

#include <string>

#include "core/cancellation.hpp"
#include "engine/alignment.hpp"
#include "r/conversions.hpp"
#include "r/entry_points.hpp"

extern "C" SEXP _loomwiseAudit_align(SEXP source, SEXP graph, SEXP maxCells) {
  BEGIN_RCPP
  const std::string source_bases = Rcpp::as<std::string>(source);
  const std::string graph_bases = Rcpp::as<std::string>(graph);
  const std::uint64_t limit = loomwise::r::as_count(maxCells, "maxCells");
  // Never set: this entry point is not interrupted while it aligns.
  const loomwise::Cancellation never;
  const loomwise::AlignmentResult result =
      loomwise::align(source_bases, graph_bases, limit, &never);
  if (!result.counts) return R_NilValue;
  const loomwise::EditCounts& c = *result.counts;
  return Rcpp::List::create(Rcpp::Named("matched") = static_cast<double>(c.matched),
                            Rcpp::Named("substituted") = static_cast<double>(c.substituted),
                            Rcpp::Named("source_only") = static_cast<double>(c.source_only),
                            Rcpp::Named("graph_only") = static_cast<double>(c.graph_only),
                            Rcpp::Named("edit_distance") = static_cast<double>(c.edit_distance()),
                            Rcpp::Named("cells") = static_cast<double>(result.cells));
  END_RCPP
}
