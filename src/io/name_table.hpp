// Names (any bytes) to the RecordRef of their sequence: the segment names that are not numbers.
//
// An open-addressing hash table. A lookup hashes the name once, finds its slot in one probe in
// the common case, and compares the name's bytes only when a 32-bit tag of the hash matches: about
// two reads from memory, where an ordered map of a million names takes twenty string comparisons.
// Each slot costs 32 bytes at a load of at most 3/4, and each name its bytes once, kept in blocks
// that never move.
//
// Filled once, then only read: any number of threads may call the const members at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/spool.hpp"

namespace loomwise {

class NameTable {
 public:
  NameTable() = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;
  NameTable(NameTable&&) noexcept = default;
  NameTable& operator=(NameTable&&) noexcept = default;

  // False, changing nothing, when the name is already present. Throws for a
  // name of 2^32 bytes or more (InputError), and std::bad_alloc when memory runs out.
  bool insert(std::string_view name, RecordRef ref);
  std::optional<RecordRef> find(std::string_view name) const noexcept;
  bool contains(std::string_view name) const noexcept { return slot_of(name) != nullptr; }
  // The name stored with `ref`, going through every slot.
  std::optional<std::string_view> name_at(RecordRef ref) const noexcept;
  // Calls visit(name, ref) for every entry, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    if (!slots_) return;
    for (std::size_t i = 0; i <= mask_; ++i) {
      const Slot& slot = slots_[i];
      if (slot.name != nullptr) visit(std::string_view(slot.name, slot.length), slot.ref);
    }
  }

  std::size_t size() const noexcept { return size_; }

 private:
  struct Slot {
    const char* name = nullptr;  // null: empty slot
    std::uint32_t length = 0;
    std::uint32_t tag = 0;  // high bits of the name's hash
    RecordRef ref;
  };

  static std::uint64_t hash(std::string_view name) noexcept;
  const Slot* slot_of(std::string_view name) const noexcept;
  // Copies the name's bytes into the blocks; the pointer stays valid for the table's life.
  const char* keep(std::string_view name);
  void grow();

  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;  // slot count - 1; the slot count is a power of two (0 slots: none)
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_free_ = 0;  // bytes left in the last ordinary block
  char* block_next_ = nullptr;
};

}  // namespace loomwise
