/*
 * Keeps `base_` at the offset where gathered bytes will land, so references hold before anything
 * is written.
 */
#include "io/batched_spool_writer.hpp"

namespace loomwise {

RecordRef BatchedSpoolWriter::append_alone(std::string_view bytes) {
  // Queued records already own the offsets before this one, so they are written first.
  flush();
  const RecordRef ref = spool_.append(bytes);
  base_ = ref.offset + ref.length;
  return ref;
}

void BatchedSpoolWriter::begin_stream() {
  flush();
  stream_start_ = base_;
}

void BatchedSpoolWriter::stream(std::string_view bytes) {
  if (bytes.size() >= kBatch) {
    flush();
    put(bytes);
    return;
  }
  gather(bytes);
}

RecordRef BatchedSpoolWriter::end_stream() {
  flush();
  return RecordRef{stream_start_, base_ - stream_start_};
}

void BatchedSpoolWriter::flush() {
  if (pending_.empty()) return;
  put(pending_);
  pending_.clear();
}

void BatchedSpoolWriter::put(std::string_view bytes) {
  const RecordRef ref = spool_.append(bytes);
  // A foreign append would leave references already handed out pointing at wrong bytes.
  if (ref.offset != base_) throw TempStoreError("unexpected record offset");
  base_ += ref.length;
}

}  // namespace loomwise
