// Segment name to the RecordRef of its sequence in the graph's sequence spool.
//
// Names that are positive decimal numbers ("numeric names"; leading zeros allowed and ignored,
// so 7, 07 and 007 are one name; 0 and 00 are not numeric) cost 12 bytes each in a dense table
// indexed by the number. A numeric name far beyond what the number of numeric names justifies
// goes to a small sparse map instead, so one name such as 18446744073709551615 cannot make the
// dense table grow to an absurd size.
//
// Names made of a prefix and a number (s1, chr1_17: the number without leading zeros, the
// prefix not ending in a digit) are kept the same way, in one such table per prefix, for the
// first kMaxPrefixes prefixes: traversals visit segments mostly in the order of their numbers,
// and a table indexed by the number keeps neighbouring lookups in neighbouring memory. Every
// other name lives in a hash table (NameTable).
//
// Filled once by the graph reader, then only read: any number of threads may call the const
// members at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/spool.hpp"
#include "io/name_table.hpp"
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

  // The longest segment held, in bases: a length is packed in 32 bits. The graph reader reports
  // a longer one instead of storing it.
  static constexpr std::uint64_t kMostLength = 0xFFFFFFFFu;

  // Offset in bytes 0..7 and length in bytes 8..11, both little-endian. Throws
  // TempStoreError "TEMP_STORE temporary record too large" for a length over kMostLength.
  static Packed pack(RecordRef ref);
  static RecordRef unpack(const Packed& packed) noexcept {
    RecordRef ref;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Two loads where the bytes already stand in the machine's order: every step asks.
    std::uint32_t length = 0;
    std::memcpy(&ref.offset, packed.data(), 8);
    std::memcpy(&length, packed.data() + 8, 4);
    ref.length = length;
#else
    for (int i = 0; i < 8; ++i) ref.offset |= std::uint64_t{packed[i]} << (8 * i);
    for (int i = 0; i < 4; ++i) ref.length |= std::uint64_t{packed[8 + i]} << (8 * i);
#endif
    return ref;
  }
  // True when all 12 bytes are zero.
  static bool missing(const Packed& packed) noexcept {
    std::uint64_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, packed.data(), 8);
    std::memcpy(&high, packed.data() + 8, 4);
    return (low | high) == 0;
  }

  // False, changing nothing, when the name is already present (for a numeric name: any
  // spelling of the same number). Throws TempStoreError "TEMP_STORE temporary record too large" for
  // a new name whose length is over kMostLength or whose offset needs 64 (spool offsets
  // never do), and std::bad_alloc when memory runs out.
  bool insert(std::string_view name, RecordRef ref);
  bool contains(std::string_view name) const noexcept;
  // Throws std::out_of_range "unknown segment" for a name that is not present.
  RecordRef at(std::string_view name) const;
  // As at(), without an exception for an unknown name.
  std::optional<RecordRef> find(std::string_view name) const noexcept {
    RecordRef ref;
    if (!find(name, ref)) return std::nullopt;
    return ref;
  }
  // As above, writing the reference to `ref` (unchanged for an unknown name) and returning
  // whether the name is present. Inline for numeric names, and without an optional, which would
  // go through memory: the reader asks once per step.
  __attribute__((always_inline)) bool find(std::string_view name, RecordRef& ref) const noexcept {
    if (const std::uint64_t n = number_of(name)) return numbers_.find(n, ref);
    const std::optional<RecordRef> found = find_other(name);
    if (found) ref = *found;
    return found.has_value();
  }
  // As find(name, ref) for a numeric name whose number is `n` (not 0): for callers that read
  // the number as they scanned the name.
  bool find_number(std::uint64_t n, RecordRef& ref) const noexcept { return numbers_.find(n, ref); }
  // False for a numeric name written with leading zeros, which finds the entry of its number
  // but is not the name that entry gives back (name_of).
  static bool canonical(std::string_view name) noexcept {
    return name.size() < 2 || name.front() != '0' || number_of(name) == 0;
  }
  // The name of the segment stored at `ref` (its numeric names without leading zeros), found by
  // going through every entry: for a report, not for every step. Throws std::out_of_range
  // "unknown segment" when no segment is stored there.
  std::string name_of(RecordRef ref) const;
  // The names of the segments stored at each of `refs`, in one pass over every table: for the
  // many sites of a report. A reference no segment is stored at gets an empty name.
  std::vector<std::string> names_of(const std::vector<RecordRef>& refs) const;

  // Number of segments stored.
  std::uint64_t size() const noexcept;
  // Length of the dense table of numeric names (the largest dense one plus one, at least 1).
  std::uint64_t numbered_size() const noexcept { return numbers_.table_size(); }

  // Prefixes that get a table of their own; the names of further prefixes go to the hash table.
  static constexpr std::size_t kMaxPrefixes = 32;

 private:
  // Set in the offset of every entry of a number's table, so that a present entry is never zero.
  static constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
  // find() for names that are not plain numbers.
  std::optional<RecordRef> find_other(std::string_view name) const noexcept;

  friend struct SegmentIndexShape;  // the tests' view of the table's layout

  // Numbers to references: a dense table, and a sparse map for numbers far beyond its end.
  class Numbers {
   public:
    // False, changing nothing, when `n` is present.
    bool insert(std::uint64_t n, RecordRef ref);
    bool find(std::uint64_t n, RecordRef& ref) const noexcept {
      if (n < table_size_) {
        const Packed* packed = pages_.find(n);
        if (packed == nullptr || missing(*packed)) return false;
        ref = unpack(*packed);
        ref.offset &= ~kPresent;
        return true;
      }
      const std::optional<RecordRef> found = find_sparse(n);
      if (found) ref = *found;
      return found.has_value();
    }
    std::optional<RecordRef> find(std::uint64_t n) const noexcept {
      RecordRef ref;
      if (!find(n, ref)) return std::nullopt;
      return ref;
    }
    bool contains(std::uint64_t n) const noexcept;
    // The number stored at `ref`, or 0.
    std::uint64_t number_at(RecordRef ref) const noexcept;
    // Calls visit(n, ref) for every entry.
    template <class Visit>
    void for_each(Visit&& visit) const {
      for (std::uint64_t n = 1; n < table_size_; ++n) {
        if (const auto stored = find(n)) visit(n, *stored);
      }
      for (const auto& [n, stored] : sparse_) visit(n, stored);
    }
    std::uint64_t size() const noexcept { return count_; }
    std::uint64_t table_size() const noexcept { return table_size_; }

   private:
    friend struct SegmentIndexShape;
    std::optional<RecordRef> find_sparse(std::uint64_t n) const noexcept;
    // Entries carry a presence bit in the top bit of the offset, so a present entry is never all
    // zero, even for an empty sequence at offset 0; slot 0 is never used.
    PagedTable<Packed, 14> pages_;
    std::uint64_t table_size_ = 1;
    // Numbers not below table_size_, moved into the table whenever it grows past them.
    std::map<std::uint64_t, RecordRef> sparse_;
    std::uint64_t count_ = 0;
  };

  struct Prefixed {
    std::string prefix;
    Numbers numbers;
  };

  // The numbers of `prefix`, or null when the prefix has no table.
  const Numbers* numbers_of(std::string_view prefix) const noexcept;
  Numbers* numbers_of(std::string_view prefix) noexcept {
    return const_cast<Numbers*>(std::as_const(*this).numbers_of(prefix));
  }

  Numbers numbers_;                 // numeric names
  std::vector<Prefixed> prefixed_;  // names of a prefix and a number, per prefix
  NameTable named_;                 // every other name
};

}  // namespace loomwise
