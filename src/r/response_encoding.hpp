// The engine's response as the result list: "completed" (state, outcomes data frame, summary,
// statistics, telemetry, native_provenance, diagnostics) when the audit ran to completion,
// "invalid" (state and diagnostics only) otherwise. Both end with "stage_seconds", the wall-clock
// time of each engine stage (NA for a stage that did not run). Counts become doubles, absent
// values NA.
#pragma once

#include <Rcpp.h>

#include <vector>

#include "engine/response.hpp"

namespace loomwise::r {

Rcpp::List encode_response(const EngineResponse& response);

// The outcomes table, one row per outcome; with no outcomes, the table's schema (its column
// names and types) with no rows.
Rcpp::DataFrame encode_outcomes(const std::vector<Outcome>& outcomes);

}  // namespace loomwise::r
