#include "io/segment_index.hpp"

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
  if (at == 0 || at == name.size() || name[at] == '0') return false;
  if (!parse_unsigned_decimal(name.substr(at), n)) return false;
  prefix = name.substr(0, at);
  return true;
}

}  // namespace

SegmentIndex::SegmentIndex() = default;

SegmentIndex::Packed SegmentIndex::pack(RecordRef ref) {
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
  if (n < table_size_) {
    const Packed* packed = pages_.find(n);
    return packed != nullptr && !missing(*packed);
  }
  return sparse_.count(n) != 0;
}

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
  if (contains(n)) return false;
  if (ref.offset >= kPresent) throw TempStoreError("temporary record too large");
  const Packed packed = pack(RecordRef{ref.offset | kPresent, ref.length});
  if (n >= table_size_) {
    if (n >= dense_bound(count_)) {
      sparse_.emplace(n, ref);
      ++count_;
      return true;
    }
    // Every sparse number stays at or beyond the table's end, so a lookup checks one place.
    const auto end = sparse_.lower_bound(n + 1);
    for (auto it = sparse_.begin(); it != end; ++it) {
      pages_.slot(it->first) = pack(RecordRef{it->second.offset | kPresent, it->second.length});
    }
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

std::string SegmentIndex::name_of(RecordRef ref) const {
  if (const std::uint64_t n = numbers_.number_at(ref)) return std::to_string(n);
  for (const Prefixed& p : prefixed_) {
    if (const std::uint64_t n = p.numbers.number_at(ref)) return p.prefix + std::to_string(n);
  }
  if (const auto name = named_.name_at(ref)) return std::string(*name);
  throw std::out_of_range("unknown segment");
}

RecordRef SegmentIndex::at(std::string_view name) const {
  const auto ref = find(name);
  if (!ref) throw std::out_of_range("unknown segment");
  return *ref;
}

}  // namespace loomwise
