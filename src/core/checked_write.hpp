// Writes whose every failure is reported: a short write, a reader that closed its end of a pipe,
// a full file system, a file-size limit. A result file that claims success must hold every byte.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace loomwise {

// What a file-system path names, looked at without opening it (opening a FIFO would block, and
// opening a device may have effects of its own).
enum class PathKind { absent, regular, directory, symlink_to_regular, dangling_symlink, other };

// A symbolic link is followed to its final target to tell symlink_to_regular from the rest
// (a link to a folder, device or FIFO is `other`).
PathKind path_kind(const std::string& path);

// While alive, SIGPIPE and SIGXFSZ are ignored, so that a write to a closed pipe fails with
// EPIPE and a write past the file-size limit with EFBIG, instead of ending the process. An
// interrupt (SIGINT) that is caught ends a write in progress with EINTR instead of restarting
// it, so that a write blocked on a reader that never reads still lets the caller see the
// interrupt. The previous dispositions come back when it goes. Not for use while other threads
// install handlers.
class QuietWriteSignals {
 public:
  QuietWriteSignals();
  ~QuietWriteSignals();
  QuietWriteSignals(const QuietWriteSignals&) = delete;
  QuietWriteSignals& operator=(const QuietWriteSignals&) = delete;

 private:
  struct sigaction pipe_ {};
  struct sigaction file_size_ {};
  struct sigaction interrupt_ {};
};

// Writes bytes to a descriptor in chunks of `capacity`, retrying interrupted and partial writes.
// After the first failure it writes nothing more and error() holds the errno of the failing
// call; an error of 0 means every byte so far is out. `poll`, when given, is called after each
// chunk and whenever a signal interrupted a write or cut it short; what it throws leaves the
// writer.
class CheckedWriter {
 public:
  explicit CheckedWriter(int fd, std::size_t capacity = 1 << 20,
                         std::function<void()> poll = {});

  void append(std::string_view bytes);
  // Writes what is buffered; false (with error() set) when that fails.
  bool flush();
  int error() const { return error_; }
  // Bytes handed to the kernel so far.
  std::size_t written() const { return written_; }

 private:
  bool write_all(const char* data, std::size_t size);

  int fd_;
  std::size_t capacity_;
  std::function<void()> poll_;
  std::string buffer_;
  std::size_t written_ = 0;
  int error_ = 0;
};

}  // namespace loomwise
