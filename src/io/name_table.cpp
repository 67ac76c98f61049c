/*
 * Copies names into blocks and finds them by linear probing over a hashed slot array. insert()
 * looks the name up first, grows the array if needed, then fills the first empty slot on the probe
 * path; a lookup walks that same path. No slot is ever emptied again, so the first empty one
 * proves a name absent.
 */
#include "io/name_table.hpp"

#include <cstring>
#include <stdexcept>

#include "core/input_error.hpp"

namespace loomwise {
namespace {

constexpr std::size_t kFirstSlots = 1024;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// The one address every empty name points at: a slot is empty only when its name is null.
constexpr char kEmptyName[1] = {0};

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

std::uint64_t finish(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

// Eight bytes at a time, each word folded in with a multiply; the final mix spreads every input
// bit over the slot bits and the tag alike.
std::uint64_t NameTable::hash(std::string_view name) noexcept {
  std::uint64_t h = name.size() * kMultiplier;
  const char* p = name.data();
  std::size_t left = name.size();
  while (left >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
    p += 8;
    left -= 8;
  }
  // The leftover bytes are padded with zeros; the size seeded into h is what keeps "a" apart from
  // "a" followed by a zero byte.
  if (left != 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    h = (h ^ word) * kMultiplier;
  }
  return finish(h);
}

const NameTable::Slot* NameTable::slot_of(std::string_view name) const noexcept {
  // Also covers the table before its first grow(), when there is no slot array to probe.
  if (size_ == 0) return nullptr;
  const std::uint64_t h = hash(name);
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  // Ends because insert() keeps at least a quarter of the slots empty.
  for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.name == nullptr) return nullptr;
    if (slot.tag == tag && slot.length == name.size() &&
        std::memcmp(slot.name, name.data(), name.size()) == 0) {
      return &slot;
    }
  }
}

std::optional<RecordRef> NameTable::find(std::string_view name) const noexcept {
  const Slot* slot = slot_of(name);
  if (slot == nullptr) return std::nullopt;
  return slot->ref;
}

std::optional<std::string_view> NameTable::name_at(RecordRef ref) const noexcept {
  if (!slots_) return std::nullopt;
  for (std::size_t i = 0; i <= mask_; ++i) {
    const Slot& slot = slots_[i];
    if (slot.name != nullptr && slot.ref.offset == ref.offset && slot.ref.length == ref.length) {
      return std::string_view(slot.name, slot.length);
    }
  }
  return std::nullopt;
}

bool NameTable::insert(std::string_view name, RecordRef ref) {
  if (name.size() > UINT32_MAX) throw InputError("segment name too long");
  if (slot_of(name) != nullptr) return false;
  // With 1024 slots, 768 names fit and the 769th doubles the array (3076 > 3072); with no array
  // yet, 4 > 3 makes the first one.
  if ((size_ + 1) * 4 > (mask_ + 1) * 3) grow();
  const std::uint64_t h = hash(name);
  std::size_t i = h & mask_;
  while (slots_[i].name != nullptr) i = (i + 1) & mask_;
  Slot& slot = slots_[i];
  // If keep() throws, the slot's name is still null and size_ unchanged, so the table holds what
  // it held.
  slot.name = keep(name);
  slot.length = static_cast<std::uint32_t>(name.size());
  slot.tag = static_cast<std::uint32_t>(h >> 32);
  slot.ref = ref;
  ++size_;
  return true;
}

void NameTable::grow() {
  const std::size_t count = slots_ ? 2 * (mask_ + 1) : kFirstSlots;
  std::unique_ptr<Slot[]> grown(new Slot[count]);
  const std::size_t mask = count - 1;
  if (slots_) {
    for (std::size_t old = 0; old <= mask_; ++old) {
      const Slot& slot = slots_[old];
      if (slot.name == nullptr) continue;
      // A slot keeps only the high half of the hash and the index needs the low bits, so the name
      // is hashed again.
      std::size_t i = hash(std::string_view(slot.name, slot.length)) & mask;
      while (grown[i].name != nullptr) i = (i + 1) & mask;
      grown[i] = slot;
    }
  }
  slots_ = std::move(grown);
  mask_ = mask;
}

const char* NameTable::keep(std::string_view name) {
  if (name.empty()) return kEmptyName;
  // A long name gets a block of its own, so that the ordinary blocks waste little.
  if (name.size() > kBlockBytes / 16) {
    // block_next_ and block_free_ stay as they are, so later short names go on filling the current
    // ordinary block.
    blocks_.emplace_back(new char[name.size()]);
    std::memcpy(blocks_.back().get(), name.data(), name.size());
    return blocks_.back().get();
  }
  // What is left of the old block, less than 64 KiB, is given up.
  if (name.size() > block_free_) {
    blocks_.emplace_back(new char[kBlockBytes]);
    block_next_ = blocks_.back().get();
    block_free_ = kBlockBytes;
  }
  char* kept = block_next_;
  std::memcpy(kept, name.data(), name.size());
  block_next_ += name.size();
  block_free_ -= name.size();
  return kept;
}

}  // namespace loomwise
