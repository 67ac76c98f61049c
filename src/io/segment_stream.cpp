#include "io/segment_stream.hpp"

#include <utility>

#include "core/alphabet.hpp"

namespace loomwise {

bool SegmentStream::begin(std::string_view carry, const SegmentIndex& segments) {
  if (carry.size() < 3 || carry[0] != 'S' || carry[1] != '\t') return false;
  const std::size_t name_end = carry.find('\t', 2);
  if (name_end == carry.npos) return false;  // a name longer than a block
  const std::string_view sequence = carry.substr(name_end + 1);
  if (sequence.empty() || sequence.find('\t') != sequence.npos) return false;
  if (alphabet::find_invalid(sequence.data(), sequence.size()) != sequence.size()) return false;
  active_ = true;
  segment_ = StreamedSegment{};
  sequence_done_ = false;
  carriage_return_ = false;
  segment_.name.assign(carry.substr(2, name_end - 2));
  segment_.duplicate = segments.contains(segment_.name);
  if (!segment_.duplicate) sequences_.begin_stream();
  piece(sequence, false);
  return true;
}

void SegmentStream::piece(std::string_view piece, bool complete) {
  if (sequence_done_) return;  // tags, which are ignored
  const std::size_t tab = piece.find('\t');
  if (tab != piece.npos) {
    piece = piece.substr(0, tab);
    sequence_done_ = true;
  }
  // A carriage return that ends the line is no part of the sequence; one inside it is a bad
  // byte. Which of the two it is shows only when the next piece comes.
  if (carriage_return_) {
    carriage_return_ = false;
    if (!(piece.empty() && complete)) add_bytes("\r");
  }
  if (!sequence_done_ && !piece.empty() && piece.back() == '\r') {
    carriage_return_ = true;
    piece.remove_suffix(1);
  }
  add_bytes(piece);
  if (complete) sequence_done_ = true;
}

void SegmentStream::add_bytes(std::string_view bytes) {
  if (segment_.invalid || bytes.empty()) return;
  const std::size_t bad = alphabet::find_invalid(bytes.data(), bytes.size());
  if (bad < bytes.size()) {
    segment_.invalid = bytes[bad];
    return;  // what was streamed already stays in the spool, unreferenced
  }
  segment_.length += bytes.size();
  // Past the limit the bases are still checked, but no longer stored: what was streamed stays
  // in the spool, unreferenced.
  if (!segment_.duplicate && segment_.length <= most_bases_) sequences_.stream(bytes);
}

StreamedSegment SegmentStream::end() {
  active_ = false;
  return std::move(segment_);
}

}  // namespace loomwise
