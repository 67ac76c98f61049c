/*
 * Gathers bytes in one contiguous region that at least doubles when room runs out; clearing resets
 * the length but keeps the capacity for the next line. Growth may move the region, so views taken
 * before an append can dangle.
 */
#include "io/line_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace loomwise {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kFirstCapacity = std::size_t{1} << 16;

std::size_t page_rounded(std::size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

}  // namespace

LineBuffer::~LineBuffer() {
  if (data_ == nullptr) return;
#if defined(__linux__)
  ::munmap(data_, capacity_);
#else
  std::free(data_);
#endif
}

void LineBuffer::append(std::string_view bytes) {
  // Keeps memcpy from being handed null pointers.
  if (bytes.empty()) return;
  if (capacity_ - size_ < bytes.size()) {
    if (bytes.size() > SIZE_MAX / 2 - size_) throw std::bad_alloc();
    // With 65536 bytes full, appending 200000 needs 265536, more than the doubled 131072, and
    // rounds up to 266240.
    const std::size_t capacity =
        page_rounded(std::max({2 * capacity_, size_ + bytes.size(), kFirstCapacity}));
#if defined(__linux__)
    void* grown = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
#else
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
#endif
    // Assigned only after success: a failed call leaves the old region intact and owned.
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void LineBuffer::clear() noexcept {
#if defined(__linux__)
  // The kept size is a multiple of the page size, as madvise requires of its start address.
  if (size_ > kKeptBytes) ::madvise(data_ + kKeptBytes, capacity_ - kKeptBytes, MADV_DONTNEED);
#endif
  size_ = 0;
}

}  // namespace loomwise
