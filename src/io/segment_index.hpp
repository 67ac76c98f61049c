// Segment name to the RecordRef of its sequence in the graph's sequence spool.
//
// Names that are positive decimal numbers ("numeric names"; leading zeros allowed and ignored,
// so 7, 07 and 007 are one name; 0 and 00 are not numeric) cost 12 bytes each in a dense table
// indexed by the number. Every other name lives in an ordered map. A numeric name far beyond
// what the number of numeric names justifies goes to a small sparse map instead, so one name
// such as 18446744073709551615 cannot make the dense table grow to an absurd size.
//
// Filled once by the graph reader, then only read: any number of threads may call the const
// members at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/spool.hpp"
#include "io/paged_table.hpp"

namespace loomwise {

class SegmentIndex {
 public:
  using Packed = std::array<unsigned char, 12>;

  // Smallest number that always goes to the sparse map, for a table holding `numeric_names`
  // numeric names: a table longer than this would be mostly empty slots.
  static std::uint64_t dense_bound(std::uint64_t numeric_names) noexcept {
    return 4 * (numeric_names + 1) + (std::uint64_t{1} << 20);
  }

  SegmentIndex();

  // The value of a numeric name: not empty, ASCII digits only, at least 1, at most 2^64 - 1.
  static std::optional<std::uint64_t> numeric_name(std::string_view name) noexcept {
    const std::uint64_t n = number_of(name);
    return n == 0 ? std::nullopt : std::optional<std::uint64_t>(n);
  }

  // As numeric_name, with 0 for a name that is not numeric. Inline and without an optional:
  // every step of every traversal asks, and a returned optional costs a trip through memory.
  static std::uint64_t number_of(std::string_view name) noexcept {
    std::uint64_t value = 0;
    return parse_unsigned_decimal(name, value) ? value : 0;
  }

  // Offset in bytes 0..7 and length in bytes 8..11, both little-endian. Throws
  // TempStoreError "TEMP_STORE temporary record too large" when the length needs more than 32 bits.
  static Packed pack(RecordRef ref);
  static RecordRef unpack(const Packed& packed) noexcept;
  // True when all 12 bytes are zero.
  static bool missing(const Packed& packed) noexcept;

  // False, changing nothing, when the name is already present (for a numeric name: any
  // spelling of the same number). Throws TempStoreError "TEMP_STORE temporary record too large" for
  // a new name whose length needs more than 32 bits or whose offset needs 64 (spool offsets
  // never do), and std::bad_alloc when memory runs out.
  bool insert(std::string_view name, RecordRef ref);
  bool contains(std::string_view name) const noexcept;
  // Throws std::out_of_range "unknown segment" for a name that is not present.
  RecordRef at(std::string_view name) const;
  // As at(), without an exception for an unknown name.
  std::optional<RecordRef> find(std::string_view name) const noexcept;

  // Number of segments stored.
  std::uint64_t size() const noexcept { return numeric_count_ + named_.size(); }
  // Length of the dense table (the largest dense numeric name plus one, at least 1).
  std::uint64_t numbered_size() const noexcept { return numbered_size_; }
  std::size_t sparse_size() const noexcept { return sparse_.size(); }
  // Bytes held by the table's pages.
  std::uint64_t numbered_bytes() const noexcept;

 private:
  // The table's entry n, or null when its page was never allocated (n < numbered_size_).
  const Packed* entry(std::uint64_t n) const noexcept { return pages_.find(n); }
  Packed& allocate_entry(std::uint64_t n) { return pages_.slot(n); }
  std::optional<RecordRef> find_number(std::uint64_t n) const noexcept;

  // Entries carry a presence bit in the top bit of the offset, so a present entry is never all
  // zero, even for an empty sequence at offset 0; slot 0 is never used.
  PagedTable<Packed, 14> pages_;
  std::uint64_t numbered_size_ = 1;
  std::map<std::string, RecordRef, std::less<>> named_;
  // Numeric names not below numbered_size_, moved into the table whenever it grows past them.
  std::map<std::uint64_t, RecordRef> sparse_;
  std::uint64_t numeric_count_ = 0;
};

}  // namespace loomwise
