#include "engine/spelling.hpp"

#include <stdexcept>

namespace loomwise {

std::string_view Speller::oriented(Orientation orientation, RecordRef ref) {
  // The reader seals the store once the graph is complete: a view is no system call and no copy.
  const std::string_view stored = graph_.sequence_spool->view(ref);
  if (orientation == Orientation::forward) return stored;
  if (reversed_.size() < stored.size()) reversed_.resize(stored.size());
  if (!alphabet::reverse_complement(stored.data(), stored.size(), reversed_.data())) {
    throw std::runtime_error("invalid nucleotide");
  }
  return std::string_view(reversed_.data(), stored.size());
}

}  // namespace loomwise
