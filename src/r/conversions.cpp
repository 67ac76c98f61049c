/*
 * Checks and converts single R values on their way into the engine, and text on its way back. The
 * input converters throw C++ exceptions on bad values, so callers need no checks of their own.
 */
#include "r/conversions.hpp"

#include <cmath>
#include <stdexcept>

namespace loomwise::r {

std::filesystem::path as_path(SEXP value) {
  const std::string text = Rcpp::as<std::string>(value);
  return std::filesystem::u8path(text);
}

std::uint64_t as_count(SEXP value, const char* what) {
  const double number = Rcpp::as<double>(value);
  // 2^64 is exactly representable; every finite double below it converts exactly after trunc.
  if (!std::isfinite(number) || number < 0 || number >= 18446744073709551616.0) {
    throw std::invalid_argument(std::string(what) +
                                " must be a finite, non-negative number below 2^64");
  }
  return static_cast<std::uint64_t>(std::trunc(number));
}

bool as_flag(SEXP value, const char* what) {
  // The order matters: LOGICAL is read only after the type and the length have been checked.
  if (TYPEOF(value) != LGLSXP || Rf_xlength(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL) {
    throw std::invalid_argument(std::string(what) + " must be TRUE or FALSE");
  }
  return LOGICAL(value)[0] != 0;
}

std::string path_text(const std::filesystem::path& path) { return path.u8string(); }

SEXP visible_text(const std::string& text) {
  std::size_t at = text.find('\0');
  if (at == std::string::npos) return Rf_mkChar(text.c_str());
  std::string shown = text;
  while (at != std::string::npos) {
    shown.replace(at, 1, "\\0");
    // Resumes behind the two characters just written: in "a", NUL, "b" the NUL at 1 is replaced
    // and the search goes on at 3.
    at = shown.find('\0', at + 2);
  }
  return Rf_mkChar(shown.c_str());
}

}  // namespace loomwise::r
