// Appends many small records to a spool with few writes: one flushed write per record would cost
// a system call per segment. The spool must have no other writer while this one is in use, so
// each record's reference is known when it is queued and is the same as a direct append would
// have given; the file's bytes are the same too.
//
// Every member may throw the spool's TempStoreError (a write failed, or the spool grew under
// this writer) and std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/spool.hpp"

namespace loomwise {

class BatchedSpoolWriter {
 public:
  // Records shorter than this are gathered and written together.
  static constexpr std::size_t kBatch = std::size_t{1} << 20;

  explicit BatchedSpoolWriter(Spool& spool) : spool_(spool), base_(spool.size()) {}

  // Inline: it is called once per segment, and most segments are a few bases.
  RecordRef append(std::string_view bytes) {
    if (bytes.size() >= kBatch) return append_alone(bytes);
    // A flush moves base_ by what was pending: the record's offset is the same either way.
    const RecordRef ref{base_ + pending_.size(), bytes.size()};
    gather(bytes);
    return ref;
  }

  // A record too long to gather: its bytes go to the spool piece by piece, between
  // begin_stream() and end_stream(), small pieces gathered as records are. Nothing else may be
  // appended in between.
  void begin_stream();
  void stream(std::string_view bytes);
  RecordRef end_stream();

  // Writes what is gathered; the spool is then complete up to the last record.
  void flush();

 private:
  // Appends `bytes` to the spool, where they must land right after what came before.
  void put(std::string_view bytes);
  RecordRef append_alone(std::string_view bytes);
  void gather(std::string_view bytes) {
    if (pending_.size() + bytes.size() > kBatch) flush();
    if (pending_.capacity() < kBatch) pending_.reserve(kBatch);
    pending_.append(bytes);
  }

  Spool& spool_;
  std::uint64_t base_;  // spool offset of pending_[0]
  std::string pending_;
  std::uint64_t stream_start_ = 0;
};

}  // namespace loomwise
