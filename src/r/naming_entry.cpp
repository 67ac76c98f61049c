// .Call entry points that answer questions about names whose rules the engine owns: the names
// of the request's enumerations, which texts can be PanSN fields, which graph identifiers read
// as path fragments, and under which naming a source record would carry a graph's identifier.
#include <Rcpp.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/enum_names.hpp"
#include "core/source_naming.hpp"
#include "engine/request.hpp"
#include "io/path_fragment.hpp"
#include "r/conversions.hpp"
#include "r/entry_points.hpp"
#include "r/request_decoding.hpp"

namespace {

template <class Enum, std::size_t N>
Rcpp::CharacterVector names_of(const loomwise::EnumNames<Enum, N>& names) {
  Rcpp::CharacterVector out(N);
  for (std::size_t i = 0; i < N; ++i) out[static_cast<R_xlen_t>(i)] = names[i].name;
  return out;
}

// `holds` of each text of `texts` (a character vector), FALSE for NA.
template <class Predicate>
Rcpp::LogicalVector each_text(SEXP texts, Predicate holds) {
  const Rcpp::CharacterVector in(texts);
  Rcpp::LogicalVector out(in.size());
  for (R_xlen_t i = 0; i < in.size(); ++i) {
    const SEXP text = STRING_ELT(in, i);
    out[i] = text != NA_STRING && holds(std::string_view(CHAR(text), LENGTH(text)));
  }
  return out;
}

}  // namespace

// The names that the request's enumerated fields take, each in its enumeration's order (the
// first is the default): mode (of a source), statistics and scope.
extern "C" SEXP _loomwiseAudit_request_names() {
  BEGIN_RCPP
  return Rcpp::List::create(Rcpp::Named("mode") = names_of(loomwise::kSourceModeNames),
                            Rcpp::Named("statistics") = names_of(loomwise::kStatisticsLevelNames),
                            Rcpp::Named("scope") = names_of(loomwise::kAuditScopeNames));
  END_RCPP
}

// TRUE for each text that can be a PanSN sample or haplotype (FALSE for NA).
extern "C" SEXP _loomwiseAudit_pansn_fields(SEXP fields) {
  BEGIN_RCPP
  return each_text(fields, [](std::string_view text) { return loomwise::is_pansn_field(text); });
  END_RCPP
}

// TRUE for each identifier that names a path fragment, "name[start-end]".
extern "C" SEXP _loomwiseAudit_path_fragments(SEXP identifiers) {
  BEGIN_RCPP
  return each_text(identifiers, [](std::string_view id) {
    return loomwise::path_fragment(id).has_value();
  });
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
    mode[i] = loomwise::enum_name(loomwise::kSourceModeNames, naming->mode);
    sample[i] = loomwise::r::visible_text(naming->sample);
    haplotype[i] = loomwise::r::visible_text(naming->haplotype);
    prefix[i] = loomwise::r::visible_text(naming->prefix);
  }
  return Rcpp::List::create(Rcpp::Named("mode") = mode, Rcpp::Named("sample") = sample,
                            Rcpp::Named("haplotype") = haplotype, Rcpp::Named("prefix") = prefix);
  END_RCPP
}
