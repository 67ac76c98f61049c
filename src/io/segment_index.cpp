/*
 * Maps segment names to the place of their bases (an offset and a length) and back. A name goes to
 * one of three stores: plain numbers, numbers behind a shared prefix, and everything else as text.
 * Insertion and lookup choose the store by the same tests in the same order, so a name is sought
 * only where it would have been put. Number stores keep a paged table for low numbers and an
 * ordered map for those beyond its end; finding a name from a place means scanning the stores.
 */
#include "io/segment_index.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <cstring>
#include <stdexcept>

#include "core/spool.hpp"

namespace loomwise {
namespace {

// Splits a name that is a prefix followed by a number: the number without leading zeros and at
// most 2^64 - 1, the prefix not empty and so not ending in a digit.
bool split_prefixed(std::string_view name, std::string_view& prefix, std::uint64_t& n) noexcept {
  std::size_t at = name.size();
  while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
  // For "chr12" the scan stops at the 1, giving "chr" and 12. "s007" is refused because it would
  // share a slot with "s7", and "s0" because 0 means "none" in number_at.
  if (at == 0 || at == name.size() || name[at] == '0') return false;
  if (!parse_unsigned_decimal(name.substr(at), n)) return false;
  prefix = name.substr(0, at);
  return true;
}

}  // namespace

SegmentIndex::SegmentIndex() = default;

SegmentIndex::Packed SegmentIndex::pack(RecordRef ref) {
  // Only four bytes hold the length, so this must come before the narrowing below, which would
  // silently cut a longer one.
  if (ref.length > kMostLength) throw TempStoreError("temporary record too large");
  Packed packed;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const auto length = static_cast<std::uint32_t>(ref.length);
  std::memcpy(packed.data(), &ref.offset, 8);
  std::memcpy(packed.data() + 8, &length, 4);
#else
  for (int i = 0; i < 8; ++i) packed[i] = static_cast<unsigned char>(ref.offset >> (8 * i));
  for (int i = 0; i < 4; ++i) packed[8 + i] = static_cast<unsigned char>(ref.length >> (8 * i));
#endif
  return packed;
}

std::optional<RecordRef> SegmentIndex::Numbers::find_sparse(std::uint64_t n) const noexcept {
  const auto it = sparse_.find(n);
  if (it == sparse_.end()) return std::nullopt;
  return it->second;
}

bool SegmentIndex::Numbers::contains(std::uint64_t n) const noexcept {
  // Below table_size_ the table alone decides: a number is absent if its page was never allocated
  // or its slot is still unmarked.
  if (n < table_size_) {
    const Packed* packed = pages_.find(n);
    return packed != nullptr && !missing(*packed);
  }
  return sparse_.count(n) != 0;
}

// Walks the whole table and then the map, so its cost grows with the table's size, not with one
// lookup. Returns 0 when nothing matches.
std::uint64_t SegmentIndex::Numbers::number_at(RecordRef ref) const noexcept {
  auto same = [&ref](RecordRef stored) {
    return stored.offset == ref.offset && stored.length == ref.length;
  };
  for (std::uint64_t n = 1; n < table_size_; ++n) {
    if (const auto stored = find(n); stored && same(*stored)) return n;
  }
  for (const auto& [n, stored] : sparse_) {
    if (same(stored)) return n;
  }
  return 0;
}

bool SegmentIndex::Numbers::insert(std::uint64_t n, RecordRef ref) {
  // A duplicate leaves the first reference in place.
  if (contains(n)) return false;
  // The kPresent bit marks a used slot, so that a zeroed one reads as empty; an offset reaching
  // that bit could not be told from the mark.
  if (ref.offset >= kPresent) throw TempStoreError("temporary record too large");
  const Packed packed = pack(RecordRef{ref.offset | kPresent, ref.length});
  if (n >= table_size_) {
    if (n >= dense_bound(count_)) {
      // The map keeps the plain reference without the mark, since being in the map already shows
      // presence.
      sparse_.emplace(n, ref);
      ++count_;
      return true;
    }
    // Every sparse number stays at or beyond the table's end, so a lookup checks one place.
    const auto end = sparse_.lower_bound(n + 1);
    // With a table of 10, sparse numbers 12 and 40 and a new 20 that fits the bound, 12 moves into
    // the table, 40 stays and the table's size becomes 21.
    for (auto it = sparse_.begin(); it != end; ++it) {
      pages_.slot(it->first) = pack(RecordRef{it->second.offset | kPresent, it->second.length});
    }
    // Allocates the page for n before the map or the size changes. If memory runs out here or in
    // the loop, lookups still find the moved numbers in the map.
    pages_.slot(n);
    sparse_.erase(sparse_.begin(), end);
    table_size_ = n + 1;
  }
  pages_.slot(n) = packed;
  ++count_;
  return true;
}

const SegmentIndex::Numbers* SegmentIndex::numbers_of(std::string_view prefix) const noexcept {
  // Asked once per step of a graph with such names: prefixes are short, and comparing their
  // bytes here costs less than a call to memcmp for each table.
  for (const Prefixed& p : prefixed_) {
    if (p.prefix.size() != prefix.size()) continue;
    std::size_t i = 0;
    while (i < prefix.size() && p.prefix[i] == prefix[i]) ++i;
    if (i == prefix.size()) return &p.numbers;
  }
  return nullptr;
}

bool SegmentIndex::insert(std::string_view name, RecordRef ref) {
  if (const std::uint64_t n = number_of(name)) return numbers_.insert(n, ref);
  std::string_view prefix;
  std::uint64_t n = 0;
  if (split_prefixed(name, prefix, n)) {
    // A prefix's table is made at its first name, so all its names are in it.
    if (Numbers* numbers = numbers_of(prefix)) return numbers->insert(n, ref);
    // Once the limit is reached, names with a new prefix fall through to the text store, and
    // lookups follow them there because no table has that prefix.
    if (prefixed_.size() < kMaxPrefixes) {
      prefixed_.push_back(Prefixed{std::string(prefix), Numbers()});
      return prefixed_.back().numbers.insert(n, ref);
    }
  }
  return named_.insert(name, ref);
}

std::optional<RecordRef> SegmentIndex::find_other(std::string_view name) const noexcept {
  std::string_view prefix;
  std::uint64_t n = 0;
  if (split_prefixed(name, prefix, n)) {
    // When the prefix has a table its answer is final, even if empty; the text store is not asked.
    if (const Numbers* numbers = numbers_of(prefix)) return numbers->find(n);
  }
  return named_.find(name);
}

bool SegmentIndex::contains(std::string_view name) const noexcept {
  if (const std::uint64_t n = number_of(name)) return numbers_.contains(n);
  std::string_view prefix;
  std::uint64_t n = 0;
  if (split_prefixed(name, prefix, n)) {
    if (const Numbers* numbers = numbers_of(prefix)) return numbers->contains(n);
  }
  return named_.contains(name);
}

std::uint64_t SegmentIndex::size() const noexcept {
  std::uint64_t size = numbers_.size() + named_.size();
  for (const Prefixed& p : prefixed_) size += p.numbers.size();
  return size;
}

// If several names share a place, a plain number wins over a prefixed one, and that over a text
// name.
std::string SegmentIndex::name_of(RecordRef ref) const {
  if (const std::uint64_t n = numbers_.number_at(ref)) return std::to_string(n);
  for (const Prefixed& p : prefixed_) {
    if (const std::uint64_t n = p.numbers.number_at(ref)) return p.prefix + std::to_string(n);
  }
  if (const auto name = named_.name_at(ref)) return std::string(*name);
  throw std::out_of_range("unknown segment");
}

// Scans the stores once for all references, where name_of would scan them for each. A reference
// with no name gets an empty string instead of an exception.
std::vector<std::string> SegmentIndex::names_of(const std::vector<RecordRef>& refs) const {
  std::vector<std::string> names(refs.size());
  if (refs.empty()) return names;
  // The wanted references in order, each with the places that want it.
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>> wanted;
  wanted.reserve(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    wanted.push_back({{refs[i].offset, refs[i].length}, i});
  }
  std::sort(wanted.begin(), wanted.end());
  // Most entries are not wanted: a bit per hashed offset turns them away at one load.
  constexpr unsigned kBits = 20;
  // The product wraps modulo 2^64 and its top 20 bits pick one of 2^20 flags. Two offsets may
  // share a flag, so a set one only means the search below is needed, while a clear one is a sure
  // miss.
  auto bucket = [](std::uint64_t offset) {
    return static_cast<std::size_t>((offset * 0x9E3779B97F4A7C15ULL) >> (64 - kBits));
  };
  std::vector<bool> maybe(std::size_t{1} << kBits, false);
  for (const RecordRef& ref : refs) maybe[bucket(ref.offset)] = true;
  auto name = [&](RecordRef ref, auto&& make) {
    if (!maybe[bucket(ref.offset)]) return;
    const std::pair<std::uint64_t, std::uint64_t> key{ref.offset, ref.length};
    // Place 0 sorts before any other for the same key, so this lands on the first of its
    // duplicates and the loop fills them all.
    auto it = std::lower_bound(wanted.begin(), wanted.end(), std::make_pair(key, std::size_t{0}));
    for (; it != wanted.end() && it->first == key; ++it) {
      // The first name found is kept, and the string is built only when a place still needs it.
      if (names[it->second].empty()) names[it->second] = make();
    }
  };
  numbers_.for_each([&](std::uint64_t n, RecordRef ref) {
    name(ref, [n] { return std::to_string(n); });
  });
  for (const Prefixed& p : prefixed_) {
    p.numbers.for_each([&](std::uint64_t n, RecordRef ref) {
      name(ref, [&p, n] { return p.prefix + std::to_string(n); });
    });
  }
  named_.for_each([&](std::string_view text, RecordRef ref) {
    name(ref, [text] { return std::string(text); });
  });
  return names;
}

RecordRef SegmentIndex::at(std::string_view name) const {
  const auto ref = find(name);
  if (!ref) throw std::out_of_range("unknown segment");
  return *ref;
}

}  // namespace loomwise
