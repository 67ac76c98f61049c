#include "r/request_decoding.hpp"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/enum_names.hpp"
#include "r/conversions.hpp"

namespace loomwise::r {
namespace {

// The value of an enumerated request field: one of the names of its enumeration's table,
// exactly. Anything else is refused with the names allowed, never read as a default: a
// misspelt level would otherwise run an audit other than the one asked for.
template <class Enum, std::size_t N>
Enum decode_choice(SEXP value, const char* what, const EnumNames<Enum, N>& names) {
  const std::string text = Rcpp::as<std::string>(value);
  if (const std::optional<Enum> choice = enum_from_name(names, text)) return *choice;
  throw std::invalid_argument(std::string(what) + " must be one of " + enum_names_text(names) +
                              ", not \"" + text + "\"");
}

}  // namespace

SourceSpec decode_source(const Rcpp::List& element) {
  SourceSpec source_spec;
  source_spec.path = as_path(element["path"]);
  source_spec.mode = decode_choice(element["mode"], "mode", kSourceModeNames);
  source_spec.sample = Rcpp::as<std::string>(element["sample"]);
  source_spec.haplotype = Rcpp::as<std::string>(element["haplotype"]);
  source_spec.prefix = Rcpp::as<std::string>(element["prefix"]);
  return source_spec;
}

AuditRequest decode_request(const Rcpp::List& request) {
  AuditRequest decoded;
  const Rcpp::List sources(static_cast<SEXP>(request["sources"]));
  decoded.sources.reserve(static_cast<std::size_t>(sources.size()));
  for (R_xlen_t i = 0; i < sources.size(); ++i) {
    decoded.sources.push_back(decode_source(Rcpp::List(static_cast<SEXP>(sources[i]))));
  }
  decoded.gfa = as_path(request["gfa"]);
  decoded.statistics = decode_choice(request["statistics"], "statistics", kStatisticsLevelNames);
  decoded.threads = as_count(request["threads"], "threads");
  decoded.memory_bytes = as_count(request["memory_bytes"], "memory_bytes");
  decoded.alignment_max_cells = as_count(request["alignment_max_cells"], "alignment_max_cells");
  decoded.temp_dir = as_path(request["temp_dir"]);
  decoded.path_subranges = as_flag(request["path_subranges"], "path_subranges");
  // Optional: a request without it keeps the rule that every source record must be embedded.
  if (request.containsElementNamed("scope")) {
    decoded.scope = decode_choice(request["scope"], "scope", kAuditScopeNames);
  }
  // Optional: older callers do not ask for differences.
  if (request.containsElementNamed("differences")) {
    decoded.differences = as_flag(request["differences"], "differences");
  }
  return decoded;
}

}  // namespace loomwise::r
