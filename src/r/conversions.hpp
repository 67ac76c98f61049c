// Conversions between R values and engine values shared by the entry points.
#pragma once

#include <Rcpp.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace loomwise::r {

// A single string (a character vector of length one, bytes as R stores them) read as UTF-8 and
// turned into a path. Throws Rcpp's conversion error for anything else, and a filesystem error
// where the platform cannot represent the bytes.
std::filesystem::path as_path(SEXP value);

// A single number truncated toward zero to an unsigned 64-bit count. Throws
// std::invalid_argument naming `what` when the value is negative, not finite, NA, or not below
// 2^64, whose conversion would be undefined.
std::uint64_t as_count(SEXP value, const char* what);

// A single logical value, TRUE or FALSE. Throws std::invalid_argument naming `what` for
// anything else, NA included: a switch has no third state to fall back on.
bool as_flag(SEXP value, const char* what);

// A path as UTF-8 text for R.
std::string path_text(const std::filesystem::path& path);

// Text as R can hold it, as one element of a character vector: an R string ends at its first
// NUL byte, so each NUL (a byte that input files may hold in names and sequences) is shown as
// the two characters "\0" instead of cutting the text short. Text without a NUL is not copied.
SEXP visible_text(const std::string& text);

}  // namespace loomwise::r
