// The segment index's layout, which only the tests look at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/segment_index.hpp"

namespace loomwise {

struct SegmentIndexShape {
  static std::size_t sparse_size(const SegmentIndex& index) {
    return index.numbers_.sparse_.size();
  }
  // Bytes held by the pages of the numeric names' table.
  static std::uint64_t numbered_bytes(const SegmentIndex& index) {
    return index.numbers_.pages_.bytes();
  }
  // Names kept in the tables of their prefixes, and in the hash table.
  static std::uint64_t prefixed_count(const SegmentIndex& index) {
    std::uint64_t count = 0;
    for (const auto& p : index.prefixed_) count += p.numbers.size();
    return count;
  }
  static std::uint64_t hashed_count(const SegmentIndex& index) { return index.named_.size(); }
};

}  // namespace loomwise
