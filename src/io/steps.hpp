// The two step grammars of a traversal, read without allocating.
//
// A P segment list is a comma-separated list of items, each a name followed by "+" or "-"
// ("a+,b-"); every item must have a name, so an empty text, a trailing comma or two commas in a
// row break it. A W walk is a possibly empty run of steps, each ">" or "<" followed by a
// non-empty name that runs to the next ">" or "<" (">a<b"). Names are taken as written,
// nothing is trimmed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "io/graph.hpp"

namespace loomwise {

// A step whose name is a view into the parsed text; valid only as long as that text.
struct StepView {
  std::string_view segment;
  Orientation orientation = Orientation::forward;
};

// The step readers hand their visitor each name's value as a decimal number too, taken in the
// same pass that scans the name for its end: for a name of digits only, at most
// kMostNumberedDigits of them (so that no sum overflows); 0 for any other name, and for a name
// of zeros only.
inline constexpr std::ptrdiff_t kMostNumberedDigits = 19;

namespace steps_detail {

// Reads the digits at p (at most kMostNumberedDigits, and none past `end`) into `number`, and
// returns where they end. Where eight bytes can be read, they are read as one word: the first
// non-digit is found and up to eight digits are summed in three multiplications instead of a
// loop whose exit moves with each name's length.
inline const char* read_digits(const char* p, const char* end, std::uint64_t& number) noexcept {
  number = 0;
  const char* const limit = end - p > kMostNumberedDigits ? p + kMostNumberedDigits : end;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    constexpr std::uint64_t kZeros = 0x3030303030303030;
    // A byte is a digit when it is 0x3_ and still 0x3_ plus 6. A carry out of a byte that is no
    // digit only changes the bytes after it, which are not read.
    const std::uint64_t other =
        ((word & kHigh) ^ kZeros) | (((word + 0x0606060606060606) & kHigh) ^ kZeros);
    const int digits = other == 0 ? 8 : __builtin_ctzll(other) / 8;
    if (digits == 0) return p;
    // The digits' values in the high bytes, zeros (leading zero digits) below them.
    std::uint64_t value = (word & 0x0F0F0F0F0F0F0F0F) << (8 * (8 - digits));
    value = (value * 2561) >> 8;
    value = ((value & 0x00FF00FF00FF00FF) * 6553601) >> 16;
    number = ((value & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
    p += digits;
    if (digits < 8) return p;
  }
#endif
  for (unsigned digit; p != limit && (digit = static_cast<unsigned char>(*p) - 48u) <= 9; ++p) {
    number = number * 10 + digit;
  }
  return p;
}

}  // namespace steps_detail

// Calls visit(StepView, std::uint64_t number) for each step of a P segment list, in order,
// without allocating (`number` as above). Returns false as soon as an item breaks the grammar;
// the steps visited before it were visited all the same, so a caller that must not act on a
// broken list collects first.
template <typename Visit>
bool for_each_numbered_path_step(std::string_view text, Visit&& visit) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
    const char* const item = p;
    std::uint64_t number = 0;
    p = steps_detail::read_digits(p, end, number);
    // A number is followed by the item's sign and then its end.
    const bool numbered = p != end && (*p == '+' || *p == '-') && (p + 1 == end || p[1] == ',');
    const char* item_end = numbered ? p + 1 : p;
    if (!numbered) {
      number = 0;
      // Items are short, so a plain scan beats a memchr call per item.
      while (item_end != end && *item_end != ',') ++item_end;
    }
    const std::size_t length = static_cast<std::size_t>(item_end - item);
    if (length < 2) return false;
    const char sign = item_end[-1];
    if (sign != '+' && sign != '-') return false;
    visit(StepView{std::string_view(item, length - 1),
                   sign == '+' ? Orientation::forward : Orientation::reverse},
          number);
    if (item_end == end) return true;
    p = item_end + 1;
  }
}

// Calls visit(StepView, std::uint64_t number) for each step of a W walk, in order, without
// allocating. Returns false as soon as the walk breaks the grammar (see
// for_each_numbered_path_step). An empty walk has no step.
template <typename Visit>
bool for_each_numbered_walk_step(std::string_view walk, Visit&& visit) {
  const char* p = walk.data();
  const char* const end = p + walk.size();
  while (p != end) {
    const char mark = *p;
    if (mark != '>' && mark != '<') return false;
    const char* name = ++p;
    std::uint64_t number = 0;
    p = steps_detail::read_digits(p, end, number);
    if (p != end && *p != '>' && *p != '<') {  // not a number of at most 19 digits
      number = 0;
      while (p != end && *p != '>' && *p != '<') ++p;
    }
    if (p == name) return false;
    visit(StepView{std::string_view(name, static_cast<std::size_t>(p - name)),
                   mark == '>' ? Orientation::forward : Orientation::reverse},
          number);
  }
  return true;
}

// The same grammars for callers that want the names alone: visit(StepView).
template <typename Visit>
bool for_each_path_step(std::string_view text, Visit&& visit) {
  return for_each_numbered_path_step(text, [&visit](StepView step, std::uint64_t) { visit(step); });
}
template <typename Visit>
bool for_each_walk_step(std::string_view walk, Visit&& visit) {
  return for_each_numbered_walk_step(walk, [&visit](StepView step, std::uint64_t) { visit(step); });
}

// The one dispatch between the two grammars: the P segment list or the W walk of a record of
// type `type`. Same contract as the two functions above.
template <typename Visit>
bool for_each_step(RecordType type, std::string_view text, Visit&& visit) {
  return type == RecordType::path ? for_each_path_step(text, visit)
                                  : for_each_walk_step(text, visit);
}

}  // namespace loomwise
