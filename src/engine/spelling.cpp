#include "engine/spelling.hpp"

namespace loomwise {

std::string_view Speller::oriented(Orientation orientation, RecordRef ref) {
  graph_.sequence_spool->read_into(ref, segment_);
  if (orientation == Orientation::forward) return segment_;
  reversed_.resize(segment_.size());
  if (!alphabet::reverse_complement(segment_.data(), segment_.size(), reversed_.data())) {
    // Report the first byte without a complement with the alphabet's own error.
    for (auto it = segment_.rbegin(); it != segment_.rend(); ++it) {
      complement(static_cast<unsigned char>(*it));
    }
  }
  return reversed_;
}

}  // namespace loomwise
