/*
 * Classifies paths, swaps signal dispositions for the life of an object, and buffers bytes on
 * their way to a descriptor. In the writer, append fills buffer_ and passes it to flush, and both
 * end in write_all, the one place that calls write and sets error_. That errno is sticky: append
 * and flush return at once while it is set.
 */
#include "core/checked_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace loomwise {

PathKind path_kind(const std::string& path) {
  struct stat link {};
  // Every lstat failure reads as absent, not just a missing name: a parent folder that may not be
  // searched gives the same answer.
  if (::lstat(path.c_str(), &link) != 0) return PathKind::absent;
  if (S_ISREG(link.st_mode)) return PathKind::regular;
  if (S_ISDIR(link.st_mode)) return PathKind::directory;
  if (!S_ISLNK(link.st_mode)) return PathKind::other;
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return PathKind::dangling_symlink;
  return S_ISREG(target.st_mode) ? PathKind::symlink_to_regular : PathKind::other;
}

QuietWriteSignals::QuietWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &pipe_);
  ::sigaction(SIGXFSZ, &ignore, &file_size_);
  ::sigaction(SIGINT, nullptr, &interrupt_);
  if (interrupt_.sa_handler != SIG_IGN && interrupt_.sa_handler != SIG_DFL) {
    struct sigaction unrestarted = interrupt_;
    unrestarted.sa_flags &= ~SA_RESTART;
    ::sigaction(SIGINT, &unrestarted, nullptr);
  }
}

QuietWriteSignals::~QuietWriteSignals() {
  ::sigaction(SIGPIPE, &pipe_, nullptr);
  ::sigaction(SIGXFSZ, &file_size_, nullptr);
  ::sigaction(SIGINT, &interrupt_, nullptr);
}

CheckedWriter::CheckedWriter(int fd, std::size_t capacity, std::function<void()> poll)
    : fd_(fd), capacity_(capacity), poll_(std::move(poll)) {
  buffer_.reserve(capacity_);
}

void CheckedWriter::append(std::string_view bytes) {
  if (error_) return;
  // With a capacity of 10 and 8 bytes held, 5 more flush the 8 and are then buffered; 12 more go
  // straight to write_all. Flushing first keeps the bytes in order.
  if (buffer_.size() + bytes.size() > capacity_) {
    if (!flush()) return;
    if (bytes.size() >= capacity_) {
      write_all(bytes.data(), bytes.size());
      return;
    }
  }
  buffer_.append(bytes);
}

bool CheckedWriter::flush() {
  if (error_) return false;
  const bool ok = write_all(buffer_.data(), buffer_.size());
  // Emptied after a failed write too; error_ then tells that bytes were lost.
  buffer_.clear();
  return ok;
}

bool CheckedWriter::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        if (poll_) poll_();
        continue;
      }
      error_ = errno;
      return false;
    }
    // A write of 0 bytes to a regular file or pipe makes no progress: report it rather than spin.
    if (n == 0) {
      error_ = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<std::size_t>(n);
    // A signal that comes once some bytes are out cuts the write short instead of failing it.
    if (size > 0 && poll_) poll_();
  }
  if (poll_) poll_();
  return true;
}

}  // namespace loomwise
