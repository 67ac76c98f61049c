#include "io/gfa_fields.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/alphabet.hpp"
#include "core/decimal.hpp"

namespace loomwise {
namespace {

// The next tab at or after p, or end. Most fields are short (names, orientations, overlaps), and
// a look at their first bytes costs less than a call; long ones (sequences, step lists) are
// searched by memchr.
const char* next_tab(const char* p, const char* const end) noexcept {
  const char* const near_end = end - p > 64 ? p + 64 : end;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  for (; near_end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, tab));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  for (; p != near_end; ++p) {
    if (*p == '\t') return p;
  }
  if (p == end) return end;
  const void* found = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

}  // namespace

Fields split_fields(std::string_view line) noexcept {
  Fields fields;
  const char* p = line.data();  // the first byte not looked at yet
  const char* const end = p + line.size();
  const char* start = p;  // of the field being read
  const auto add = [&](const char* field_end) {
    fields.data[fields.count] = start;
    fields.size[fields.count++] = static_cast<std::size_t>(field_end - start);
    start = field_end + 1;
    return fields.count == Fields::kMaxFields;
  };
#if defined(__SSE2__)
  // The first bytes of a line hold most records whole (S and L lines of short segments are 10 to
  // 40 bytes): their tabs are found 16 at a time, in one pass for all fields.
  const __m128i tab = _mm_set1_epi8('\t');
  for (const char* const near_end = end - p > 64 ? p + 64 : end; near_end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    for (auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, tab)));
         found != 0; found &= found - 1) {
      if (add(p + __builtin_ctz(found))) return fields;
    }
  }
  // Past the first 64 bytes, fields are searched one by one; before 16 bytes, byte by byte.
  if (end - p >= 16) {
    while (true) {
      const char* field_end = next_tab(p, end);
      if (add(field_end) || field_end == end) return fields;
      p = start;
    }
  }
#endif
  for (; p != end; ++p) {
    if (*p == '\t' && add(p)) return fields;
  }
  add(end);
  return fields;
}

bool is_record_type(char type) noexcept {
  switch (type) {
    case 'H':
    case 'S':
    case 'L':
    case 'P':
    case 'W':
    case 'C':
    case 'J': return true;
    default: return false;
  }
}

bool is_gfa2_record_type(char type) noexcept {
  switch (type) {
    case 'E':
    case 'F':
    case 'G':
    case 'O':
    case 'U': return true;
    default: return false;
  }
}

bool is_gfa2_segment(const Fields& f) noexcept {
  if (f.count < 4 || !all_digits(f[2])) return false;
  const std::string_view sequence = f[3];
  return sequence == "*" ||
         (!sequence.empty() &&
          alphabet::find_invalid(sequence.data(), sequence.size()) == sequence.size());
}

bool header_version(std::string_view line, std::string_view& version) noexcept {
  bool declared = false;
  std::size_t at = line.find('\t');
  while (at != std::string_view::npos) {
    const std::size_t next = line.find('\t', at + 1);
    const std::string_view field =
        line.substr(at + 1, next == line.npos ? line.npos : next - at - 1);
    if (field.size() > 4 && field.compare(0, 5, "VN:Z:") == 0) {
      version = field.substr(5);
      declared = true;
    }
    at = next;
  }
  return declared;
}

bool readable_version(std::string_view version) noexcept {
  if (version.empty()) return true;
  return unsigned_decimal(version.substr(0, version.find('.'))) == std::optional<std::uint64_t>(1);
}

}  // namespace loomwise
