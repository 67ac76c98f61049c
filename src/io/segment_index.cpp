#include "io/segment_index.hpp"

#include <cstring>
#include <stdexcept>

#include "core/spool.hpp"

namespace loomwise {
namespace {

constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;

}  // namespace

SegmentIndex::SegmentIndex() = default;

SegmentIndex::Packed SegmentIndex::pack(RecordRef ref) {
  Packed packed{};
  for (int i = 0; i < 8; ++i) packed[i] = static_cast<unsigned char>(ref.offset >> (8 * i));
  if (ref.length > UINT32_MAX) throw TempStoreError("temporary record too large");
  for (int i = 0; i < 4; ++i) packed[8 + i] = static_cast<unsigned char>(ref.length >> (8 * i));
  return packed;
}

RecordRef SegmentIndex::unpack(const Packed& packed) noexcept {
  RecordRef ref;
  for (int i = 0; i < 8; ++i) ref.offset |= std::uint64_t{packed[i]} << (8 * i);
  for (int i = 0; i < 4; ++i) ref.length |= std::uint64_t{packed[8 + i]} << (8 * i);
  return ref;
}

bool SegmentIndex::missing(const Packed& packed) noexcept {
  std::uint64_t low = 0;
  std::uint32_t high = 0;
  std::memcpy(&low, packed.data(), 8);
  std::memcpy(&high, packed.data() + 8, 4);
  return (low | high) == 0;
}

std::optional<RecordRef> SegmentIndex::find_number(std::uint64_t n) const noexcept {
  if (n < numbered_size_) {
    const Packed* packed = entry(n);
    if (packed == nullptr || missing(*packed)) return std::nullopt;
    RecordRef ref = unpack(*packed);
    ref.offset &= ~kPresent;
    return ref;
  }
  const auto it = sparse_.find(n);
  if (it == sparse_.end()) return std::nullopt;
  return it->second;
}

bool SegmentIndex::insert(std::string_view name, RecordRef ref) {
  const auto number = numeric_name(name);
  if (!number) {
    const auto it = named_.lower_bound(name);
    if (it != named_.end() && it->first == name) return false;
    named_.emplace_hint(it, std::string(name), ref);
    return true;
  }
  const std::uint64_t n = *number;
  if (find_number(n)) return false;
  if (ref.offset >= kPresent) throw TempStoreError("temporary record too large");
  const Packed packed = pack(RecordRef{ref.offset | kPresent, ref.length});
  if (n >= numbered_size_) {
    if (n >= dense_bound(numeric_count_)) {
      sparse_.emplace(n, ref);
      ++numeric_count_;
      return true;
    }
    // Every sparse number stays at or beyond the table's end, so a lookup checks one place.
    const auto end = sparse_.lower_bound(n + 1);
    for (auto it = sparse_.begin(); it != end; ++it) {
      allocate_entry(it->first) = pack(RecordRef{it->second.offset | kPresent, it->second.length});
    }
    allocate_entry(n);
    sparse_.erase(sparse_.begin(), end);
    numbered_size_ = n + 1;
  }
  allocate_entry(n) = packed;
  ++numeric_count_;
  return true;
}

std::optional<RecordRef> SegmentIndex::find(std::string_view name) const noexcept {
  if (const std::uint64_t number = number_of(name)) return find_number(number);
  const auto it = named_.find(name);
  if (it == named_.end()) return std::nullopt;
  return it->second;
}

bool SegmentIndex::contains(std::string_view name) const noexcept {
  if (const std::uint64_t n = number_of(name)) {
    if (n < numbered_size_) {
      const Packed* packed = entry(n);
      return packed != nullptr && !missing(*packed);
    }
    return sparse_.count(n) != 0;
  }
  return named_.find(name) != named_.end();
}

RecordRef SegmentIndex::at(std::string_view name) const {
  const auto ref = find(name);
  if (!ref) throw std::out_of_range("unknown segment");
  return *ref;
}

std::uint64_t SegmentIndex::numbered_bytes() const noexcept { return pages_.bytes(); }

}  // namespace loomwise
