/*
 * Writes a reverse step's complement into `reversed_`, which grows but never shrinks, so the
 * returned view lasts only until the next reverse step.
 */
#include "engine/spelling.hpp"

#include <stdexcept>

namespace loomwise {

std::string_view Speller::reverse_complemented(std::string_view stored) {
  if (reversed_.size() < stored.size()) reversed_.resize(stored.size());
  if (!alphabet::reverse_complement(stored.data(), stored.size(), reversed_.data())) {
    throw std::runtime_error("invalid nucleotide");
  }
  return std::string_view(reversed_.data(), stored.size());
}

}  // namespace loomwise
