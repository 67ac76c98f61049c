// An append-only temporary file for bulky byte strings that should not stay in memory: segment
// sequences, traversal step texts, divergent source sequences waiting for alignment. Memory then
// holds only a RecordRef per record.
//
// The file is created exclusively as "loomwiseAudit-<32 hex digits>.tmp" in the given directory,
// readable by its owner only, and its name is removed at once: the open descriptor keeps the
// data, and the kernel frees it when the descriptor goes, however the process ends. It holds the
// records back to back with nothing else. Every failure throws TempStoreError, whose message
// begins with "TEMP_STORE" and, for a failure of the file system, names the file and the reason.
//
// A spool that will not grow any more can be sealed: the file is then mapped read-only, and
// view() hands out records without a system call or a copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace loomwise {

// A failure of the temporary store, told apart by type from the input errors of the stage that
// met it: the reason, and the file (or folder) concerned when there is one. The message reads
// "TEMP_STORE <file>: <reason>", or "TEMP_STORE <reason>" without a file.
class TempStoreError : public std::runtime_error {
 public:
  explicit TempStoreError(const std::string& reason, const std::filesystem::path& file = {});
  const std::string& reason() const noexcept { return reason_; }
  // Empty when no file is concerned.
  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  std::string reason_;
  std::filesystem::path file_;
};

struct RecordRef {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class Spool {
 public:
  // Throws "TEMP_STORE <dir>: directory is unavailable" when `directory` is missing or not a
  // directory, "TEMP_STORE <file>: <reason>" when the file cannot be created, and
  // "TEMP_STORE <dir>: could not create a unique file" after 128 names that all existed.
  explicit Spool(const std::filesystem::path& directory);
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  // Unmaps and closes the file (and removes its name, if the file system refused to remove it
  // at creation); never throws.
  ~Spool();

  // Writes the bytes after the last record; a write error surfaces here and not later. Throws
  // "TEMP_STORE <file>: write failed: <reason>" (the reason is "file too large" when the write
  // would cross the process's file-size limit: it is refused before it is made, so the limit's
  // signal is never raised), and "TEMP_STORE spool is sealed" after seal(). After a failure the
  // end is unchanged and earlier records stay readable.
  RecordRef append(std::string_view bytes);

  // The record's bytes, read from the file. Throws "TEMP_STORE record is out of bounds" for a
  // reference outside the appended bytes and "TEMP_STORE <file>: read failed: <reason>". Any
  // thread may read at any time, also while another appends.
  std::string read(RecordRef ref) const;
  // As read(), into `out`, reusing its capacity.
  void read_into(RecordRef ref, std::string& out) const;

  // Ends the appends and maps the whole file read-only, for view(). A second call does nothing.
  // Throws "TEMP_STORE <file>: cannot map: <reason>".
  void seal();
  bool sealed() const noexcept { return map_.load(std::memory_order_acquire) != nullptr; }

  // The record's bytes in the mapping of a sealed spool, valid as long as the Spool. Throws
  // "TEMP_STORE spool is not sealed" before seal() and "TEMP_STORE record is out of bounds".
  // Only the pages viewed count in the process's resident memory, and those can be given
  // back by the kernel at any time: they are the file's own cached pages.
  std::string_view view(RecordRef ref) const {
    const char* const base = map_.load(std::memory_order_acquire);
    if (base == nullptr) not_sealed();
    const std::uint64_t end = end_.load(std::memory_order_relaxed);
    if (ref.offset > end || end - ref.offset < ref.length) out_of_bounds();
    return std::string_view(base + ref.offset, static_cast<std::size_t>(ref.length));
  }

  // Pages of the mapping that views touched stay in the process's resident set until they are
  // given back. Readers that view many bytes call release_pages() now and then; it tells the
  // kernel that the mapping's pages are not needed (later views fault them in again from the
  // file's cached pages) and does nothing before seal(). Any thread may call it at any time:
  // the bytes seen through views never change.
  void release_pages() const noexcept;
  // How many bytes a reader may view between two release_pages() (0: no need to release, the
  // default). Set it before readers start.
  void set_resident_limit(std::uint64_t bytes) noexcept {
    resident_limit_.store(bytes, std::memory_order_relaxed);
  }
  std::uint64_t resident_limit() const noexcept {
    return resident_limit_.load(std::memory_order_relaxed);
  }

  // The name the file was created under; nothing exists there once the constructor returns.
  const std::filesystem::path& path() const noexcept { return path_; }
  // Bytes appended so far.
  std::uint64_t size() const noexcept { return end_.load(std::memory_order_acquire); }

 private:
  [[noreturn]] static void not_sealed();
  [[noreturn]] static void out_of_bounds();
  [[noreturn]] void fail(const char* what, const std::string& reason) const;

  int fd_ = -1;
  std::filesystem::path path_;
  bool named_ = false;          // the name could not be removed at creation: remove it at the end
  std::mutex mutex_;            // serializes appends and sealing: one end offset
  bool appends_ended_ = false;  // guarded by mutex_: no append any more
  std::size_t map_bytes_ = 0;   // length of the mapping, 0 when there is none
  std::atomic<std::uint64_t> resident_limit_{0};
  // The mapping of a sealed spool; set once, under mutex_, after map_bytes_.
  std::atomic<const char*> map_{nullptr};
  // Bytes below the end are written and never change again, so reads go straight to the file by
  // position and need no lock.
  std::atomic<std::uint64_t> end_{0};
};

}  // namespace loomwise
