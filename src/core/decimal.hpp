// Unsigned decimal numbers as the input formats write them: ASCII digits only, no sign, no
// spaces, leading zeros allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace loomwise {

// Parses `text` into `value`: false (and `value` unspecified) when it is empty, holds anything
// but digits, or is 2^64 or more. Without an optional, so that a caller in a hot loop keeps
// the value in a register.
inline bool parse_unsigned_decimal(std::string_view text, std::uint64_t& value) noexcept {
  if (text.empty()) return false;
  value = 0;
  // Up to 19 digits cannot overflow, so the common case needs no overflow test per digit.
  const std::size_t safe = text.size() < 19 ? text.size() : 19;
  std::size_t i = 0;
  for (; i < safe; ++i) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  for (; i < text.size(); ++i) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
    if (digit > 9) return false;
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The value of `text`: absent when it is empty, holds anything but digits, or is 2^64 or more.
inline std::optional<std::uint64_t> unsigned_decimal(std::string_view text) noexcept {
  std::uint64_t value = 0;
  if (!parse_unsigned_decimal(text, value)) return std::nullopt;
  return value;
}

}  // namespace loomwise
