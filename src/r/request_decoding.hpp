// The request list of the audit entry point turned into an AuditRequest with Rcpp's ordinary
// conversions. Every key is required; elements with other names are ignored. Every failure is
// an exception (Rcpp's lookup and conversion errors, the path conversion error, or an
// std::invalid_argument for a number that is no usable count or a switch that is not TRUE or
// FALSE), never an R error.
#pragma once

#include <Rcpp.h>

#include "engine/request.hpp"

namespace loomwise::r {

AuditRequest decode_request(const Rcpp::List& request);

// One element of the request's "sources": path, mode, sample, haplotype and prefix.
SourceSpec decode_source(const Rcpp::List& element);

}  // namespace loomwise::r
