// A segment line too long to gather whole: its sequence goes to the sequence spool as it is
// read, so one long segment costs no more memory than a short one. Its bases are checked on the
// way; what is known of the segment when its line ends is handed back for the reader to report
// and index as it would a segment read whole.
//
// Members throw the spool's TempStoreError and std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/batched_spool_writer.hpp"
#include "io/segment_index.hpp"

namespace loomwise {

// What a streamed segment's line held once it ended.
struct StreamedSegment {
  std::string name;
  bool duplicate = false;       // its name is in the index already: its bases are not stored
  std::uint64_t length = 0;     // the bases read, up to the first bad byte
  std::optional<char> invalid;  // the first bad byte
};

class SegmentStream {
 public:
  // Lines longer than this that hold a segment are streamed, not gathered.
  static constexpr std::size_t kStreamedLine = std::size_t{1} << 20;

  // Bases past `most_bases` are checked but not stored.
  SegmentStream(BatchedSpoolWriter& sequences, std::uint64_t most_bases)
      : sequences_(sequences), most_bases_(most_bases) {}

  bool active() const noexcept { return active_; }

  // Starts streaming the line gathered so far when it is a segment whose name is complete and
  // whose sequence has begun with valid bases (a GFA 2 segment, a "*" or bad bytes are left to
  // the ordinary reading): what it holds of the sequence is streamed at once. False when the
  // line is to be gathered whole.
  bool begin(std::string_view gathered, const SegmentIndex& segments);

  // The next piece of the line; `complete` when the line ends in it.
  void piece(std::string_view piece, bool complete);

  // The line has ended: what it held. The sequence, when it is to be stored, is what
  // BatchedSpoolWriter::end_stream() gives next.
  StreamedSegment end();

 private:
  void add_bytes(std::string_view bytes);

  BatchedSpoolWriter& sequences_;
  const std::uint64_t most_bases_;
  bool active_ = false;
  StreamedSegment segment_;
  bool sequence_done_ = false;    // a tab or the line's end was reached
  bool carriage_return_ = false;  // the last piece ended in one, held back
};

}  // namespace loomwise
