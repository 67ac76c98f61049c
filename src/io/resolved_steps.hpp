// Step lists with their segments already looked up: what the reader stores for a traversal whose
// every step names a segment it knows, so that spelling takes each step's bases straight from the
// sequence store, without parsing a name or asking the segment index.
//
// Each step is two variable-length integers (7 bits a byte, low bits first): the distance, zigzag
// signed, from the end of the previous step's bases (0 for the first) to this step's offset in the
// sequence store, then the step's length times two plus its orientation. Traversals visit
// segments that were written near each other, so a step usually takes two bytes, a quarter of
// its text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/spool.hpp"
#include "io/graph.hpp"

namespace loomwise {

class ResolvedSteps {
 public:
  ResolvedSteps() = default;
  ResolvedSteps(ResolvedSteps&&) noexcept = default;
  ResolvedSteps& operator=(ResolvedSteps&&) noexcept = default;

  void clear() noexcept {
    size_ = 0;
    end_ = 0;
    steps_ = 0;
    first_size_ = 0;
  }

  // Throws std::bad_alloc when memory runs out. Called once per step of every list read, so the
  // common case stays small enough to inline and the growth is out of line.
  void add(RecordRef ref, Orientation orientation) {
    if (capacity_ - size_ < kMostStepBytes) grow(kMostStepBytes);
    char* const start = data_.get() + size_;
    char* p = put(start, zigzag(ref.offset - end_));
    p = put(p, ref.length * 2 + static_cast<std::uint64_t>(orientation));
    const std::size_t written = static_cast<std::size_t>(p - start);
    size_ += written;
    if (steps_++ == 0) {
      first_ = ref;
      first_orientation_ = orientation;
      first_size_ = written;
    }
    end_ = ref.offset + ref.length;
  }

  // Hands sink(std::string_view) this list's bytes as they read when it follows a list whose last
  // step ended at `previous_end` (lists written on their own start from 0): only the first step
  // is written again. An empty list hands nothing.
  template <class Sink>
  void write_after(std::uint64_t previous_end, Sink&& sink) const {
    if (steps_ == 0) return;
    char first[kMostStepBytes];
    char* p = put(first, zigzag(first_.offset - previous_end));
    p = put(p, first_.length * 2 + static_cast<std::uint64_t>(first_orientation_));
    sink(std::string_view(first, static_cast<std::size_t>(p - first)));
    if (size_ > first_size_) sink(std::string_view(data_.get() + first_size_, size_ - first_size_));
  }

  // Where the last step's bases end in the sequence store (0 for an empty list).
  std::uint64_t end() const noexcept { return end_; }
  std::string_view bytes() const noexcept { return std::string_view(data_.get(), size_); }
  std::uint64_t steps() const noexcept { return steps_; }

 private:
  static constexpr std::size_t kMostStepBytes = 20;  // two integers of at most 10 bytes

  static std::uint64_t zigzag(std::uint64_t difference) noexcept {
    // The difference taken modulo 2^64 and read as signed: small either way round.
    return (difference << 1) ^ (0 - (difference >> 63));
  }
  static char* put(char* p, std::uint64_t value) noexcept {
    while (value >= 0x80) {
      *p++ = static_cast<char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    *p++ = static_cast<char>(value);
    return p;
  }
  // Room for `more` bytes past the end; the buffer doubles, so adding is amortised constant.
#if defined(__GNUC__)
  __attribute__((noinline))
#endif
  void grow(std::size_t more) {
    const std::size_t capacity = std::max<std::size_t>({2 * capacity_, size_ + more, 4096});
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::uint64_t end_ = 0;  // end of the last step's bases in the sequence store
  std::uint64_t steps_ = 0;
  RecordRef first_;
  Orientation first_orientation_ = Orientation::forward;
  std::size_t first_size_ = 0;  // bytes of the first step
};

namespace resolved_steps_detail {

// Reads one integer at p, moving p past it; false when the bytes end inside it or it does not
// fit in 64 bits.
inline bool take(const unsigned char*& p, const unsigned char* end, std::uint64_t& value) noexcept {
  value = 0;
  for (unsigned shift = 0; p != end && shift < 64; shift += 7) {
    const std::uint64_t byte = *p++;
    value |= (byte & 0x7F) << shift;
    if (byte < 0x80) return shift < 63 || byte <= 1;
  }
  return false;
}

}  // namespace resolved_steps_detail

// Calls visit(RecordRef, Orientation) for each step of a list written by ResolvedSteps, in
// order. False when the bytes are not such a list (the steps before the fault were visited).
template <typename Visit>
bool for_each_resolved_step(std::string_view bytes, Visit&& visit) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  std::uint64_t previous_end = 0;
  while (p != end) {
    std::uint64_t distance = 0;
    std::uint64_t length = 0;
    if (!resolved_steps_detail::take(p, end, distance) ||
        !resolved_steps_detail::take(p, end, length)) {
      return false;
    }
    const std::uint64_t offset = previous_end + ((distance >> 1) ^ (0 - (distance & 1)));
    const RecordRef ref{offset, length >> 1};
    visit(ref, (length & 1) != 0 ? Orientation::reverse : Orientation::forward);
    previous_end = offset + ref.length;
  }
  return true;
}

}  // namespace loomwise
