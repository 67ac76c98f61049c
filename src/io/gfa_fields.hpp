// The lexical layer of GFA 1.x lines: splitting a line into its first fields, and telling the
// record types of GFA 1 from those of GFA 2. Nothing here allocates or throws.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace loomwise {

// The first fields of a line as views into it. `count` is the number of fields, but stops
// counting at kMaxFields: no record needs more than 7, so the rest of a line is not scanned.
struct Fields {
  static constexpr std::size_t kMaxFields = 8;
  // Only the first `count` are set: clearing all of them for every line cost more than
  // splitting a short line.
  const char* data[kMaxFields];
  std::size_t size[kMaxFields];
  std::size_t count = 0;

  std::string_view operator[](std::size_t i) const { return std::string_view(data[i], size[i]); }
};

// The tab-separated fields of `line` (without its line end), up to Fields::kMaxFields; the last
// one counted runs to the next tab or the line's end. Views into `line`.
Fields split_fields(std::string_view line) noexcept;

// The record types of GFA 1.x. A comment line is no record: random bytes have lines that start
// with '#' too.
bool is_record_type(char type) noexcept;

// The record types that GFA 2 has and GFA 1 has not: edges, fragments, gaps, ordered and
// unordered groups.
bool is_gfa2_record_type(char type) noexcept;

// A GFA 2 segment, "S <name> <length> <sequence or *>": in GFA 1 the third field is the
// sequence and the fourth a tag, which holds a ':'.
bool is_gfa2_segment(const Fields& f) noexcept;

// The value of the last "VN:Z:" tag of a header line, if it has one.
bool header_version(std::string_view line, std::string_view& version) noexcept;

// A header's version is read when the text before its first "." is the number 1; an empty
// version declares nothing.
bool readable_version(std::string_view version) noexcept;

inline bool all_digits(std::string_view text) noexcept {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace loomwise
