#include "engine/spelling.hpp"

namespace loomwise {

std::string_view Speller::oriented(Orientation orientation, RecordRef ref) {
  graph_.sequence_spool->read_into(ref, segment_);
  const std::string_view stored = segment_;
  if (orientation == Orientation::forward) return stored;
  if (reversed_.size() < stored.size()) reversed_.resize(stored.size());
  if (!alphabet::reverse_complement(stored.data(), stored.size(), reversed_.data())) {
    // Report the first byte without a complement with the alphabet's own error.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
      complement(static_cast<unsigned char>(*it));
    }
  }
  return std::string_view(reversed_.data(), stored.size());
}

}  // namespace loomwise
