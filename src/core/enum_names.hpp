// The names of an enumeration as one table beside the enumeration: the engine reads a request's
// text through it, and the R interface hands the same names to R, so that a name is spelt once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace loomwise {

template <class Enum>
struct EnumName {
  const char* name;
  Enum value;
};

template <class Enum, std::size_t N>
using EnumNames = std::array<EnumName<Enum>, N>;

// The value named `text`, exactly (no case folding, no prefix): a misspelt name is no name.
template <class Enum, std::size_t N>
std::optional<Enum> enum_from_name(const EnumNames<Enum, N>& names, std::string_view text) {
  for (const EnumName<Enum>& entry : names) {
    if (text == entry.name) return entry.value;
  }
  return std::nullopt;
}

// The name of `value`; every value of the enumeration has one in its table.
template <class Enum, std::size_t N>
const char* enum_name(const EnumNames<Enum, N>& names, Enum value) {
  for (const EnumName<Enum>& entry : names) {
    if (entry.value == value) return entry.name;
  }
  return names.front().name;
}

// The names allowed, for a message: "\"a\", \"b\"".
template <class Enum, std::size_t N>
std::string enum_names_text(const EnumNames<Enum, N>& names) {
  std::string text;
  for (const EnumName<Enum>& entry : names) {
    text += std::string(text.empty() ? "" : ", ") + "\"" + entry.name + "\"";
  }
  return text;
}

}  // namespace loomwise
