// The nucleotide alphabet of the whole engine: single bytes, case-insensitive, ASCII only.
// Upper-casing everywhere in the engine maps a..z to A..Z and leaves every other byte alone,
// whatever the process locale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace loomwise {

// One of the 15 IUPAC letters A B C D G H K M N R S T V W Y, in either case.
bool is_iupac(unsigned char base) noexcept;
// Anything that is not A, C, G or T after upper-casing, including bytes that are no nucleotide.
bool is_ambiguous(unsigned char base) noexcept;
// IUPAC complement, keeping the case; throws std::runtime_error "invalid nucleotide" for a byte
// that is_iupac rejects.
unsigned char complement(unsigned char base);

namespace alphabet {

constexpr unsigned char upper(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// ASCII upper-casing of the eight bytes of a word at once: a byte below 0x80 whose low seven
// bits lie in 'a'..'z' loses bit 5; every other byte (0x80 and above included) is unchanged.
// Adding 0x1F to seven bits reaches bit 7 from 'a' on, adding 0x05 from '{' on; no addition
// carries out of its byte.
constexpr std::uint64_t upper_word(std::uint64_t v) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  const std::uint64_t low7 = v & ~high;
  const std::uint64_t lower =
      ((low7 + ones * (0x80 - 'a')) ^ (low7 + ones * (0x80 - 'z' - 1))) & ~v & high;
  return v ^ (lower >> 2);
}

// Writes the upper-cased in[0..size) to out (which may be in itself), sixteen bytes per step.
void copy_upper(unsigned char* out, const unsigned char* in, std::size_t size) noexcept;

// Byte-indexed tables behind the functions above, for loops that classify whole buffers.
// complement_table maps a byte outside the alphabet to 0.
struct Tables {
  std::array<unsigned char, 256> upper;
  std::array<bool, 256> iupac;
  std::array<bool, 256> ambiguous;
  std::array<unsigned char, 256> complement;
};
const Tables& tables() noexcept;

// Offset of the first byte that is_iupac rejects, or size when there is none.
std::size_t find_invalid(const char* data, std::size_t size) noexcept;
// Number of bytes for which is_ambiguous holds.
std::uint64_t count_ambiguous(const char* data, std::size_t size) noexcept;
// Offset of the first position where a[i] and b[i] differ after upper-casing, or size when the
// two buffers are equal ignoring case. Compares sixteen bytes at a time (eight without SSE2).
std::size_t mismatch_ignoring_case(const char* a, const char* b, std::size_t size) noexcept;
// Writes the reverse complement of in[0..size) to out (which must not overlap in); returns
// false, leaving out partly written, when a byte has no complement.
bool reverse_complement(const char* in, std::size_t size, char* out) noexcept;

}  // namespace alphabet
}  // namespace loomwise
