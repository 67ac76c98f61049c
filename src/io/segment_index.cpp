#include "io/segment_index.hpp"

#include <stdexcept>

namespace loomwise {
namespace {

constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;

}  // namespace

SegmentIndex::SegmentIndex() : numbered_(1, Packed{}) {}

std::optional<std::uint64_t> SegmentIndex::numeric_name(std::string_view name) noexcept {
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

SegmentIndex::Packed SegmentIndex::pack(RecordRef ref) {
  Packed packed{};
  for (int i = 0; i < 8; ++i) packed[i] = static_cast<unsigned char>(ref.offset >> (8 * i));
  if (ref.length > UINT32_MAX) throw std::runtime_error("temporary record too large");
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
  for (const unsigned char byte : packed) {
    if (byte != 0) return false;
  }
  return true;
}

std::optional<RecordRef> SegmentIndex::find_number(std::uint64_t n) const noexcept {
  if (n < numbered_.size()) {
    const Packed& entry = numbered_[n];
    if (missing(entry)) return std::nullopt;
    RecordRef ref = unpack(entry);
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
  if (ref.offset >= kPresent) throw std::runtime_error("temporary record too large");
  const Packed packed = pack(RecordRef{ref.offset | kPresent, ref.length});
  if (n >= numbered_.size()) {
    if (n >= dense_bound(numeric_count_)) {
      sparse_.emplace(n, ref);
      ++numeric_count_;
      return true;
    }
    numbered_.resize(n + 1, Packed{});
    // Keep every sparse number at or beyond the table's end, so a lookup checks one place.
    const auto end = sparse_.lower_bound(numbered_.size());
    for (auto it = sparse_.begin(); it != end; ++it) {
      numbered_[it->first] = pack(RecordRef{it->second.offset | kPresent, it->second.length});
    }
    sparse_.erase(sparse_.begin(), end);
  }
  numbered_[n] = packed;
  ++numeric_count_;
  return true;
}

std::optional<RecordRef> SegmentIndex::find(std::string_view name) const noexcept {
  if (const auto number = numeric_name(name)) return find_number(*number);
  const auto it = named_.find(name);
  if (it == named_.end()) return std::nullopt;
  return it->second;
}

bool SegmentIndex::contains(std::string_view name) const noexcept {
  return find(name).has_value();
}

RecordRef SegmentIndex::at(std::string_view name) const {
  const auto ref = find(name);
  if (!ref) throw std::out_of_range("unknown segment");
  return *ref;
}

void SegmentIndex::shrink_to_fit() { numbered_.shrink_to_fit(); }

}  // namespace loomwise
