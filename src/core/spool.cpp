#include "core/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace loomwise {
namespace {

constexpr int kCreateAttempts = 128;

std::string random_name() {
  static const char kHex[] = "0123456789abcdef";
  std::string name = "loomwiseAudit-";
  try {
    std::random_device device;
    for (int i = 0; i < 32; ++i) name += kHex[static_cast<std::uint32_t>(device()) & 0xF];
  } catch (const std::exception& e) {
    throw TempStoreError(std::string("TEMP_STORE random source unavailable: ") + e.what());
  }
  return name + ".tmp";
}

}  // namespace

Spool::Spool(const std::filesystem::path& directory) {
  std::error_code ec;
  const auto status = std::filesystem::status(directory, ec);
  if (ec || !std::filesystem::is_directory(status)) {
    throw TempStoreError("TEMP_STORE directory is unavailable: " + directory.string());
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    path_ = directory / random_name();
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
      const int error = errno;
      if (error == EEXIST) continue;
      const std::string message = "TEMP_STORE " + path_.string() + ": " + std::strerror(error);
      path_.clear();
      throw TempStoreError(message);
    }
    stream_ = ::fdopen(fd, "w+b");
    if (stream_ == nullptr) {
      const int error = errno;
      ::close(fd);
      // The file was created by this attempt: do not leave it behind.
      ::unlink(path_.c_str());
      const std::string message = "TEMP_STORE " + path_.string() + ": " + std::strerror(error);
      path_.clear();
      throw TempStoreError(message);
    }
    fd_ = fd;
    return;
  }
  path_.clear();
  throw TempStoreError("TEMP_STORE could not create a unique file");
}

Spool::~Spool() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

RecordRef Spool::append(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t end = end_.load(std::memory_order_relaxed);
  const RecordRef ref{end, bytes.size()};
  // After a successful append the stream stands exactly at the end, so the seek is needed only
  // after a failed one. Seeking a read/write stream costs the C library a read of the partial
  // block before the position, on top of the seek itself: three system calls per record instead
  // of one write.
  if (!at_end_) {
    if (::fseeko(stream_, static_cast<off_t>(end), SEEK_SET) != 0) {
      throw TempStoreError("TEMP_STORE seek failed");
    }
    at_end_ = true;
  }
  at_end_ = false;  // until this append has succeeded
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
    throw TempStoreError("TEMP_STORE write failed");
  }
  if (std::fflush(stream_) != 0) throw TempStoreError("TEMP_STORE flush failed");
  end_.store(end + bytes.size(), std::memory_order_release);
  at_end_ = true;
  return ref;
}

std::string Spool::read(RecordRef ref) const {
  std::string out;
  read_into(ref, out);
  return out;
}

void Spool::read_into(RecordRef ref, std::string& out) const {
  const std::uint64_t end = end_.load(std::memory_order_acquire);
  if (ref.offset > end || end - ref.offset < ref.length) {
    throw TempStoreError("TEMP_STORE record is out of bounds");
  }
  out.resize(ref.length);
  std::uint64_t done = 0;
  while (done < ref.length) {
    const ssize_t got =
        ::pread(fd_, out.data() + done, ref.length - done, static_cast<off_t>(ref.offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw TempStoreError("TEMP_STORE read failed");
    done += static_cast<std::uint64_t>(got);
  }
}

}  // namespace loomwise
