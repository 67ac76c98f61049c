#include "core/spool.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <random>
#include <system_error>

namespace loomwise {
namespace {

constexpr int kCreateAttempts = 128;
// Linux moves at most this much in one read or write call.
constexpr std::size_t kMaxTransfer = 0x7ffff000;

// What a sealed spool of no bytes maps: mmap refuses a length of 0.
const char kNothing = 0;

std::string random_name() {
  static const char kHex[] = "0123456789abcdef";
  std::string name = "loomwiseAudit-";
  try {
    std::random_device device;
    for (int i = 0; i < 32; ++i) name += kHex[static_cast<std::uint32_t>(device()) & 0xF];
  } catch (const std::exception& e) {
    throw TempStoreError(std::string("random source unavailable: ") + e.what());
  }
  return name + ".tmp";
}

// The system's text for `error`, starting in lower case like the rest of the message. Safe on
// any thread, unlike strerror.
std::string reason_text(int error) {
  std::string text = std::generic_category().message(error);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool directory_exists(const std::filesystem::path& directory) {
  std::error_code ec;
  const auto status = std::filesystem::status(directory, ec);
  return !ec && std::filesystem::is_directory(status);
}

[[noreturn]] void unavailable(const std::filesystem::path& directory) {
  throw TempStoreError("directory is unavailable", directory);
}

}  // namespace

TempStoreError::TempStoreError(const std::string& reason, const std::filesystem::path& file)
    : std::runtime_error("TEMP_STORE " + (file.empty() ? reason : file.string() + ": " + reason)),
      reason_(reason),
      file_(file) {}

Spool::Spool(const std::filesystem::path& directory) {
  if (!directory_exists(directory)) unavailable(directory);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    path_ = directory / random_name();
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
      const int error = errno;
      if (error == EEXIST) continue;
      if (error == ENOENT) {
        // Either the directory went away since it was checked, or its file system has no
        // files of its own to create (procfs answers "no such file" for every new name).
        if (!directory_exists(directory)) unavailable(directory);
        throw TempStoreError("the file system of this directory does not take new files", path_);
      }
      throw TempStoreError(reason_text(error), path_);
    }
    fd_ = fd;
    // From here on the descriptor alone keeps the file: a process that is killed leaves nothing
    // behind. Should the file system refuse (none of Linux's local ones does), the name goes
    // at destruction as before.
    named_ = ::unlink(path_.c_str()) != 0;
    return;
  }
  throw TempStoreError("could not create a unique file", directory);
}

Spool::~Spool() {
  if (map_bytes_ != 0) ::munmap(const_cast<char*>(map_.load()), map_bytes_);
  ::close(fd_);
  if (named_) ::unlink(path_.c_str());
}

void Spool::not_sealed() { throw TempStoreError("spool is not sealed"); }

void Spool::out_of_bounds() { throw TempStoreError("record is out of bounds"); }

void Spool::fail(const char* what, const std::string& reason) const {
  throw TempStoreError(what + (": " + reason), path_);
}

RecordRef Spool::append(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (appends_ended_) throw TempStoreError("spool is sealed");
  const std::uint64_t end = end_.load(std::memory_order_relaxed);
  const RecordRef ref{end, bytes.size()};
  if (bytes.empty()) return ref;
  const auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (bytes.size() > max_offset - end) fail("write failed", reason_text(EFBIG));
  // A write that crosses the process's file-size limit raises a signal that ends the process
  // (the R session with it) unless someone handles it. Refuse such a write before it is made.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      end + bytes.size() > limit.rlim_cur) {
    fail("write failed", reason_text(EFBIG) + " (the file-size limit is " +
                             std::to_string(limit.rlim_cur) + " bytes)");
  }
  const char* data = bytes.data();
  std::uint64_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - done, kMaxTransfer));
    const ssize_t put = ::pwrite(fd_, data + done, chunk, static_cast<off_t>(end + done));
    if (put < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      fail("write failed", reason_text(error));
    }
    if (put == 0) fail("write failed", "nothing was written");
    done += static_cast<std::uint64_t>(put);
  }
  end_.store(end + bytes.size(), std::memory_order_release);
  return ref;
}

std::string Spool::read(RecordRef ref) const {
  std::string out;
  read_into(ref, out);
  return out;
}

void Spool::read_into(RecordRef ref, std::string& out) const {
  const std::uint64_t end = end_.load(std::memory_order_acquire);
  if (ref.offset > end || end - ref.offset < ref.length) out_of_bounds();
  out.resize(ref.length);
  std::uint64_t done = 0;
  while (done < ref.length) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(ref.length - done, kMaxTransfer));
    const ssize_t got =
        ::pread(fd_, out.data() + done, chunk, static_cast<off_t>(ref.offset + done));
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      fail("read failed", reason_text(error));
    }
    if (got == 0) fail("read failed", "the file ends early");
    done += static_cast<std::uint64_t>(got);
  }
}

void Spool::seal() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (map_.load(std::memory_order_relaxed) != nullptr) return;
  const std::uint64_t size = end_.load(std::memory_order_relaxed);
  if (size == 0) {
    appends_ended_ = true;
    map_.store(&kNothing, std::memory_order_release);
    return;
  }
  if (size > std::numeric_limits<std::size_t>::max()) fail("cannot map", reason_text(EFBIG));
  // Shared and read-only: the pages are the file's cached pages themselves, not copies.
  void* const mapping =
      ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
  if (mapping == MAP_FAILED) fail("cannot map", reason_text(errno));
  appends_ended_ = true;
  map_bytes_ = static_cast<std::size_t>(size);
  map_.store(static_cast<const char*>(mapping), std::memory_order_release);
}

void Spool::release_pages() const noexcept {
  const char* const base = map_.load(std::memory_order_acquire);
  if (base == nullptr || map_bytes_ == 0) return;
  // Advice on a read-only shared mapping of a file: the data stays in the file and its cache.
  (void)::madvise(const_cast<char*>(base), map_bytes_, MADV_DONTNEED);
}

}  // namespace loomwise
