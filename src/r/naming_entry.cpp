// .Call entry points that answer, for the hints of print(), questions about names whose rules
// the engine owns: which graph identifiers read as path fragments, and under which naming a
// source record would carry a graph's identifier.
#include <Rcpp.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/source_naming.hpp"
#include "io/path_fragment.hpp"
#include "r/conversions.hpp"
#include "r/entry_points.hpp"
#include "r/request_decoding.hpp"

namespace {

const char* mode_name(loomwise::SourceMode mode) {
  switch (mode) {
    case loomwise::SourceMode::pansn: return "pansn";
    case loomwise::SourceMode::prefix: return "prefix";
    case loomwise::SourceMode::none: break;
  }
  return "none";
}

}  // namespace

// TRUE for each identifier that names a path fragment, "name[start-end]".
extern "C" SEXP _loomwiseAudit_path_fragments(SEXP identifiers) {
  BEGIN_RCPP
  const Rcpp::CharacterVector ids(identifiers);
  Rcpp::LogicalVector fragment(ids.size());
  for (R_xlen_t i = 0; i < ids.size(); ++i) {
    const SEXP id = STRING_ELT(ids, i);
    fragment[i] = id != NA_STRING &&
                  loomwise::path_fragment(std::string_view(CHAR(id), LENGTH(id))).has_value();
  }
  return fragment;
  END_RCPP
}

// For each i: the naming under which the record behind identifier i of source i (a source list
// as the audit request has it) would be identified as target i. Columns mode, sample, haplotype
// and prefix; all NA where no naming gives it.
extern "C" SEXP _loomwiseAudit_namings(SEXP targets, SEXP identifiers, SEXP sources) {
  BEGIN_RCPP
  const Rcpp::CharacterVector target(targets);
  const Rcpp::CharacterVector identifier(identifiers);
  const Rcpp::List source(sources);
  const R_xlen_t n = target.size();
  if (identifier.size() != n || source.size() != n) {
    throw std::invalid_argument("targets, identifiers and sources differ in length");
  }
  Rcpp::CharacterVector mode(n, NA_STRING), sample(n, NA_STRING), haplotype(n, NA_STRING),
      prefix(n, NA_STRING);
  for (R_xlen_t i = 0; i < n; ++i) {
    const loomwise::SourceSpec given =
        loomwise::r::decode_source(Rcpp::List(static_cast<SEXP>(source[i])));
    const std::string id(identifier[i]);
    const std::optional<loomwise::SourceSpec> naming =
        loomwise::naming_for(std::string(target[i]), given.record_name(id));
    if (!naming) continue;
    mode[i] = mode_name(naming->mode);
    sample[i] = loomwise::r::visible_text(naming->sample);
    haplotype[i] = loomwise::r::visible_text(naming->haplotype);
    prefix[i] = loomwise::r::visible_text(naming->prefix);
  }
  return Rcpp::List::create(Rcpp::Named("mode") = mode, Rcpp::Named("sample") = sample,
                            Rcpp::Named("haplotype") = haplotype, Rcpp::Named("prefix") = prefix);
  END_RCPP
}
