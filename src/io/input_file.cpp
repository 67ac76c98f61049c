#include "io/input_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/cancellation.hpp"
#include "core/input_error.hpp"

namespace loomwise {
namespace {

// How long a reading thread waits on a silent pipe before it looks at its stop flag again.
constexpr int kPipeWaitMilliseconds = static_cast<int>(kWaitSlice.count());

[[noreturn]] void refuse(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) throw InputError("input is a directory");
  throw InputError("input is not a regular file");
}

bool acceptable(const struct stat& st, bool allow_pipe) {
  return S_ISREG(st.st_mode) || (allow_pipe && S_ISFIFO(st.st_mode));
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path, bool allow_pipe) : name_(path.string()) {
  // The kind is settled before open(): a source that is read twice cannot be a pipe.
  struct stat st {};
  if (::stat(name_.c_str(), &st) != 0) throw InputError("cannot open input");
  if (!acceptable(st, allow_pipe)) refuse(st);
  const bool expect_pipe = S_ISFIFO(st.st_mode);
  // Opened without blocking: opening a named pipe would otherwise wait for a writer, beyond the
  // reach of an interrupt. A pipe stays non-blocking and is waited for with poll() in read();
  // O_NONBLOCK has no effect on a regular file's reads.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  do {
    fd_ = ::open(name_.c_str(), flags);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw InputError("cannot open input");
  if (::fstat(fd_, &st) != 0 || !acceptable(st, allow_pipe) ||
      S_ISFIFO(st.st_mode) != expect_pipe) {
    ::close(fd_);
    fd_ = -1;
    refuse(st);
  }
  pipe_ = expect_pipe;
#ifdef POSIX_FADV_SEQUENTIAL
  if (!pipe_) (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Magic InputFile::probe() {
  // A pipe may hand over fewer bytes than asked; keep reading until the longest magic is in.
  while (head_size_ < kProbeBytes) {
    const std::size_t got = read_some(head_ + head_size_, kProbeBytes - head_size_, nullptr);
    if (got == 0) break;
    head_size_ += got;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(head_);
  const std::size_t n = head_size_;
  if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) return Magic::gzip;
  if (n >= 6 && std::memcmp(b,
                            "\xFD"
                            "7zXZ\0",
                            6) == 0)
    return Magic::xz;
  if (n >= 4 && std::memcmp(b, "BZh", 3) == 0 && b[3] >= '1' && b[3] <= '9') return Magic::bzip2;
  if (n >= 4 && std::memcmp(b, "\x28\xB5\x2F\xFD", 4) == 0) return Magic::zstd;
  // An lz4 frame, or the legacy frame of its first command-line tool.
  if (n >= 4 &&
      (std::memcmp(b, "\x04\x22\x4D\x18", 4) == 0 || std::memcmp(b, "\x02\x21\x4C\x18", 4) == 0))
    return Magic::lz4;
  return Magic::text;
}

void InputFile::seek(std::uint64_t offset) {
  if (pipe_) throw InputError("cannot read input: " + std::system_category().message(ESPIPE));
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    throw InputError("cannot read input: " + std::system_category().message(errno));
  }
  head_size_ = 0;
  head_used_ = 0;
}

std::size_t InputFile::read(char* out, std::size_t capacity, const std::atomic<bool>* stop) {
  if (head_used_ < head_size_) {
    const std::size_t n = std::min(capacity, head_size_ - head_used_);
    std::memcpy(out, head_ + head_used_, n);
    head_used_ += n;
    return n;
  }
  return read_some(out, capacity, stop);
}

std::size_t InputFile::read_some(char* out, std::size_t capacity, const std::atomic<bool>* stop) {
  while (true) {
    if (pipe_) {
      // A pipe is read only once poll() says so: a non-blocking read of a pipe whose writer has
      // not come yet would give 0, which reads as its end. poll() reports a hang-up only once a
      // writer has come and gone.
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPipeWaitMilliseconds);
      if (stop != nullptr && stop->load(std::memory_order_acquire)) return 0;
      if (ready == 0 || (ready < 0 && errno == EINTR)) {
        if (stop == nullptr && wait_) wait_();
        continue;
      }
    }
    const ssize_t got = ::read(fd_, out, capacity);
    if (got >= 0) {
      if (counter_ != nullptr)
        counter_->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {  // only a descriptor opened non-blocking
      if (!pipe_) {
        pollfd p{fd_, POLLIN, 0};
        (void)::poll(&p, 1, kPipeWaitMilliseconds);
        if (stop != nullptr && stop->load(std::memory_order_acquire)) return 0;
      }
      continue;
    }
    throw InputError("cannot read input: " + std::system_category().message(errno));
  }
}

const char* unsupported_compression_message(Magic magic) noexcept {
  switch (magic) {
    case Magic::xz: return "xz-compressed input is not supported";
    case Magic::bzip2: return "bzip2-compressed input is not supported";
    case Magic::zstd: return "zstd-compressed input is not supported";
    case Magic::lz4: return "lz4-compressed input is not supported";
    case Magic::text:
    case Magic::gzip: break;
  }
  return nullptr;
}

}  // namespace loomwise
