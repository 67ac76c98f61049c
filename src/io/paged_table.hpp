// A table of values indexed by a number, stored in fixed pages allocated on first use: growing
// it never copies what it holds, so filling it never needs more memory than it keeps, and slots
// of pages that no number reached cost nothing. New slots are value-initialized (zero).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace loomwise {

template <class T, unsigned PageBits>
class PagedTable {
 public:
  static constexpr std::uint64_t kPageEntries = std::uint64_t{1} << PageBits;

  // The slot of `n`, or null when its page was never allocated.
  const T* find(std::uint64_t n) const noexcept {
    const std::uint64_t page = n >> PageBits;
    if (page >= pages_.size() || !pages_[page]) return nullptr;
    return &pages_[page][n & (kPageEntries - 1)];
  }

  // The slot of `n`, allocating its page when needed. Throws std::bad_alloc.
  T& slot(std::uint64_t n) {
    const std::uint64_t page = n >> PageBits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page].reset(new T[kPageEntries]());
    return pages_[page][n & (kPageEntries - 1)];
  }

  // Bytes held by the pages and the page list.
  std::uint64_t bytes() const noexcept {
    std::uint64_t pages = 0;
    for (const auto& page : pages_) pages += page ? 1 : 0;
    return pages * kPageEntries * sizeof(T) + pages_.capacity() * sizeof(pages_[0]);
  }

 private:
  std::vector<std::unique_ptr<T[]>> pages_;
};

}  // namespace loomwise
