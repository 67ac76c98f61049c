#include "r/request_decoding.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "r/conversions.hpp"

namespace loomwise::r {
namespace {

// The value of an enumerated request field: one of `names`, exactly. Anything else is refused
// with the names allowed, never read as a default: a misspelt level would otherwise run an
// audit other than the one asked for.
template <class Enum, std::size_t N>
Enum decode_choice(SEXP value, const char* what,
                   const std::array<std::pair<const char*, Enum>, N>& names) {
  const std::string text = Rcpp::as<std::string>(value);
  std::string allowed;
  for (const auto& [name, choice] : names) {
    if (text == name) return choice;
    allowed += std::string(allowed.empty() ? "" : ", ") + "\"" + name + "\"";
  }
  throw std::invalid_argument(std::string(what) + " must be one of " + allowed + ", not \"" +
                              text + "\"");
}

constexpr std::array<std::pair<const char*, SourceMode>, 3> kModes = {
    {{"none", SourceMode::none}, {"pansn", SourceMode::pansn}, {"prefix", SourceMode::prefix}}};
constexpr std::array<std::pair<const char*, StatisticsLevel>, 2> kLevels = {
    {{"basic", StatisticsLevel::basic}, {"comprehensive", StatisticsLevel::comprehensive}}};
constexpr std::array<std::pair<const char*, AuditScope>, 2> kScopes = {
    {{"sources", AuditScope::sources}, {"graph", AuditScope::graph}}};

}  // namespace

SourceSpec decode_source(const Rcpp::List& element) {
  SourceSpec source_spec;
  source_spec.path = as_path(element["path"]);
  source_spec.mode = decode_choice(element["mode"], "mode", kModes);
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
  decoded.statistics = decode_choice(request["statistics"], "statistics", kLevels);
  decoded.threads = as_count(request["threads"], "threads");
  decoded.memoryBytes = as_count(request["memoryBytes"], "memoryBytes");
  decoded.alignmentMaxCells = as_count(request["alignmentMaxCells"], "alignmentMaxCells");
  decoded.tempDir = as_path(request["tempDir"]);
  decoded.pathSubranges = as_flag(request["pathSubranges"], "pathSubranges");
  // Optional: a request without it keeps the rule that every source record must be embedded.
  if (request.containsElementNamed("scope")) {
    decoded.scope = decode_choice(request["scope"], "scope", kScopes);
  }
  // Optional: older callers do not ask for differences.
  if (request.containsElementNamed("differences")) {
    decoded.differences = as_flag(request["differences"], "differences");
  }
  return decoded;
}

}  // namespace loomwise::r
