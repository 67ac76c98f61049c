#include "r/request_decoding.hpp"

#include <string>

#include "r/conversions.hpp"

namespace loomwise::r {
namespace {

SourceMode decode_mode(const std::string& text) {
  if (text == "pansn") return SourceMode::pansn;
  if (text == "prefix") return SourceMode::prefix;
  return SourceMode::none;
}

}  // namespace

SourceSpec decode_source(const Rcpp::List& element) {
  SourceSpec source_spec;
  source_spec.path = as_path(element["path"]);
  source_spec.mode = decode_mode(Rcpp::as<std::string>(element["mode"]));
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
  decoded.statistics = Rcpp::as<std::string>(request["statistics"]) == "comprehensive"
                           ? StatisticsLevel::comprehensive
                           : StatisticsLevel::basic;
  decoded.threads = as_count(request["threads"], "threads");
  decoded.memoryBytes = as_count(request["memoryBytes"], "memoryBytes");
  decoded.alignmentMaxCells = as_count(request["alignmentMaxCells"], "alignmentMaxCells");
  decoded.tempDir = as_path(request["tempDir"]);
  decoded.pathSubranges = as_flag(request["pathSubranges"], "pathSubranges");
  // Optional: a request without it keeps the rule that every source record must be embedded.
  if (request.containsElementNamed("scope")) {
    decoded.scope = Rcpp::as<std::string>(request["scope"]) == "graph" ? AuditScope::graph
                                                                        : AuditScope::sources;
  }
  // Optional: older callers do not ask for differences.
  if (request.containsElementNamed("differences")) {
    decoded.differences = as_flag(request["differences"], "differences");
  }
  return decoded;
}

}  // namespace loomwise::r
