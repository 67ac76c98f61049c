// An append-only temporary file for bulky byte strings that should not stay in memory: segment
// sequences, traversal step texts, divergent source sequences waiting for alignment. Memory then
// holds only a RecordRef per record.
//
// The file is "loomwiseAudit-<32 hex digits>.tmp" in the given directory, created exclusively and
// readable by its owner only; it holds the records back to back with nothing else, and it exists
// exactly as long as the Spool object. Every failure throws TempStoreError, whose message
// begins with "TEMP_STORE".
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace loomwise {

// A failure of the temporary store, told apart by type from the input errors of the stage that
// met it. The message begins with "TEMP_STORE".
class TempStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RecordRef {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class Spool {
 public:
  // Throws "TEMP_STORE directory is unavailable: <dir>" when `directory` is missing or not a
  // directory, "TEMP_STORE <file>: <system error>" when the file cannot be created, and
  // "TEMP_STORE could not create a unique file" after 128 names that all existed.
  explicit Spool(const std::filesystem::path& directory);
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  // Closes and removes the file; never throws.
  ~Spool();

  // Writes the bytes after the last record and flushes, so a write error surfaces here and not
  // later. Throws "TEMP_STORE seek failed", "TEMP_STORE write failed" or "TEMP_STORE flush
  // failed"; after a failure the end is unchanged and earlier records stay readable.
  RecordRef append(std::string_view bytes);

  // The record's bytes. Throws "TEMP_STORE record is out of bounds" for a reference outside the
  // appended bytes and "TEMP_STORE read failed" on a short read. Any thread may read at any
  // time, also while another appends.
  std::string read(RecordRef ref) const;
  // As read(), into `out`, reusing its capacity.
  void read_into(RecordRef ref, std::string& out) const;

  const std::filesystem::path& path() const noexcept { return path_; }
  // Bytes appended so far.
  std::uint64_t size() const noexcept { return end_.load(std::memory_order_acquire); }

 private:
  std::FILE* stream_ = nullptr;
  // The stream's descriptor, kept apart because reads must not touch the stream: fileno()
  // would read the stream's state while an append changes it.
  int fd_ = -1;
  bool at_end_ = false;  // the stream's position is the end offset; guarded by mutex_
  std::filesystem::path path_;
  mutable std::mutex mutex_;  // serializes appends: one stream, one end offset
  // Bytes below the end are written and flushed and never change again, so reads go straight
  // to the file by position and need no lock.
  std::atomic<std::uint64_t> end_{0};
};

}  // namespace loomwise
