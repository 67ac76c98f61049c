/*
 * Classifies and complements nucleotide bytes through 256-entry lookup tables, built once on first
 * use and only read afterwards. The scans over sequences and the single-base functions at the end
 * index the same tables, so they agree on which bytes are valid.
 */
#include "engine/alphabet.hpp"

#include <stdexcept>

namespace loomwise {
namespace alphabet {
namespace {

Tables build_tables() {
  Tables t{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    const unsigned char u = upper(b);
    t.upper[c] = u;
    // Tested on the upper-cased byte, so 'a' is unambiguous; every byte outside ACGT counts as
    // ambiguous, even one that is no IUPAC code.
    t.ambiguous[c] = !(u == 'A' || u == 'C' || u == 'G' || u == 'T');
    t.iupac[c] = false;
    t.complement[c] = 0;
  }
  static const char pairs[][2] = {{'A', 'T'}, {'B', 'V'}, {'C', 'G'}, {'D', 'H'}, {'G', 'C'},
                                  {'H', 'D'}, {'V', 'B'}, {'Y', 'R'}, {'K', 'M'}, {'M', 'K'},
                                  {'N', 'N'}, {'R', 'Y'}, {'S', 'S'}, {'T', 'A'}, {'W', 'W'}};
  for (const auto& p : pairs) {
    const auto up = static_cast<unsigned char>(p[0]);
    const auto comp = static_cast<unsigned char>(p[1]);
    const auto low = static_cast<unsigned char>(up + ('a' - 'A'));
    t.iupac[up] = true;
    t.iupac[low] = true;
    t.complement[up] = comp;
    // Case survives complementing: 'R' gives 'Y' and 'r' gives 'y'. Bytes not in `pairs` keep 0,
    // which marks them invalid.
    t.complement[low] = static_cast<unsigned char>(comp + ('a' - 'A'));
  }
  return t;
}

}  // namespace

const Tables& tables() noexcept {
  // Initialisation of a local static is thread-safe, so threads may make the first call
  // concurrently.
  static const Tables t = build_tables();
  return t;
}

std::size_t find_invalid(const char* data, std::size_t size) noexcept {
  const auto& iupac = tables().iupac;
  for (std::size_t i = 0; i < size; ++i) {
    if (!iupac[static_cast<unsigned char>(data[i])]) return i;
  }
  // `size` means no invalid byte was found, also for empty input.
  return size;
}

std::uint64_t count_ambiguous(const char* data, std::size_t size) noexcept {
  const auto& ambiguous = tables().ambiguous;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < size; ++i) n += ambiguous[static_cast<unsigned char>(data[i])];
  return n;
}

// `out` needs room for `size` bytes and must not overlap `in`, whose tail is read first. On false
// it is still fully written, with 0 for each invalid base.
bool reverse_complement(const char* in, std::size_t size, char* out) noexcept {
  const auto& comp = tables().complement;
  unsigned char bad = 0xFF;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = comp[static_cast<unsigned char>(in[size - 1 - i])];
    bad &= static_cast<unsigned char>(c != 0 ? 0xFF : 0);
    out[i] = static_cast<char>(c);
  }
  return bad != 0;
}

}  // namespace alphabet

bool is_iupac(unsigned char base) noexcept { return alphabet::tables().iupac[base]; }

bool is_ambiguous(unsigned char base) noexcept { return alphabet::tables().ambiguous[base]; }

unsigned char complement(unsigned char base) {
  const unsigned char c = alphabet::tables().complement[base];
  if (c == 0) throw std::runtime_error("invalid nucleotide");
  return c;
}

}  // namespace loomwise
