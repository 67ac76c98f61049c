#include "core/page_advice.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace loomwise {
namespace {

// Advises the kernel about the whole `page`-sized pages of `buffer`'s reserved bytes that start
// at least `skip` bytes into it.
void advise_pages(std::string& buffer, std::uintptr_t page, std::uintptr_t skip, int advice) {
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + skip + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + buffer.capacity()) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

}  // namespace

void advise_huge_pages(std::string& buffer) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (buffer.capacity() >= 2 * kHuge) advise_pages(buffer, kHuge, 0, MADV_HUGEPAGE);
}

void release_buffer(std::string& buffer) {
  constexpr std::size_t kLong = std::size_t{4} << 20;
  constexpr std::uintptr_t kPage = 4096;
  if (buffer.capacity() >= kLong) advise_pages(buffer, kPage, kPage, MADV_DONTNEED);
  std::string().swap(buffer);
}

}  // namespace loomwise
