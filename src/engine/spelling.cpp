#include "engine/spelling.hpp"

namespace loomwise {

std::string_view Speller::oriented(Orientation orientation, RecordRef ref) {
  const Spool& spool = *graph_.sequence_spool;
  std::string_view stored;
  if (spool.sealed()) {
    stored = spool.view(ref);  // no system call and no copy
  } else {
    spool.read_into(ref, segment_);
    stored = segment_;
  }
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
