// One input file opened for reading with a plain descriptor: refused at once when it is a
// directory, or a pipe where a pipe will not do, without ever blocking in open(); the first
// bytes are probed from the same descriptor, so a pipe is consumed only once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace loomwise {

// What the first bytes of a file say it is. Only gzip is read; the other compressions are
// recognised so that they are refused by name instead of being read as text.
enum class Magic { text, gzip, xz, bzip2, zstd, lz4 };

class InputFile {
 public:
  // Throws InputError "cannot open input" when the file is missing or cannot be opened,
  // "input is a directory", and "input is not a regular file" for anything else that is not a
  // regular file, except a named pipe when `allow_pipe` is set. Never blocks in open(), also on
  // a pipe without a writer yet: its reads wait for the writer instead, in short slices.
  InputFile(const std::filesystem::path& path, bool allow_pipe);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads the first bytes (as many as a pipe needs to deliver them) and classifies them. They
  // are kept and handed out again by the first reads. Call once, before any read.
  Magic probe();

  // Reads up to `capacity` bytes into `out`; 0 only at the end of input. Throws
  // InputError "cannot read input: <system error>" on a read error. A pipe is waited for in
  // slices of kWaitSlice (core/cancellation.hpp): when `stop` is given, it returns 0 once `stop`
  // is set, so a thread blocked on a silent writer can still be stopped; without `stop` (the
  // caller's own thread), the wait hook is called after every slice, and whatever it throws
  // propagates.
  std::size_t read(char* out, std::size_t capacity, const std::atomic<bool>* stop = nullptr);

  // For a regular file: the next read starts at byte `offset`, and probe() may be called again
  // for the bytes there. Throws InputError "cannot read input: <system error>" when the file
  // cannot seek (a pipe never can).
  void seek(std::uint64_t offset);

  // Called on the caller's thread while it waits for a silent pipe (see read()); may throw.
  void wait_with(std::function<void()> hook) { wait_ = std::move(hook); }

  // From now on, adds every byte read from the file to `*counter` (nullptr: none).
  void count_into(std::atomic<std::uint64_t>* counter) noexcept { counter_ = counter; }

  bool is_pipe() const noexcept { return pipe_; }
  const std::string& name() const noexcept { return name_; }

 private:
  static constexpr std::size_t kProbeBytes = 6;  // the longest magic (xz)

  std::size_t read_some(char* out, std::size_t capacity, const std::atomic<bool>* stop);

  int fd_ = -1;
  bool pipe_ = false;
  std::atomic<std::uint64_t>* counter_ = nullptr;
  std::function<void()> wait_;
  std::string name_;
  char head_[kProbeBytes] = {};
  std::size_t head_size_ = 0;
  std::size_t head_used_ = 0;
};

// The message for a file whose magic names a compression that is not read, e.g.
// "xz-compressed input is not supported" (also bzip2, zstd, lz4); nullptr for text and gzip.
const char* unsupported_compression_message(Magic magic) noexcept;

}  // namespace loomwise
