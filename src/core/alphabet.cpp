#include "core/alphabet.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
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
    t.complement[low] = static_cast<unsigned char>(comp + ('a' - 'A'));
  }
  return t;
}

}  // namespace

const Tables& tables() noexcept {
  static const Tables t = build_tables();
  return t;
}

std::size_t find_invalid(const char* data, std::size_t size) noexcept {
  const auto& iupac = tables().iupac;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes that are all A, C, G, T or N, in either case, pass at once: clearing bit 5
  // folds the case, and only those ten bytes fold onto the five letters. A block holding any
  // other byte is looked up byte by byte.
  const __m128i fold = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i a = _mm_set1_epi8('A'), c = _mm_set1_epi8('C'), g = _mm_set1_epi8('G');
  const __m128i t = _mm_set1_epi8('T'), n = _mm_set1_epi8('N');
  for (; size - i >= 16; i += 16) {
    const __m128i u =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), fold);
    const __m128i common =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(u, a), _mm_cmpeq_epi8(u, c)),
                                  _mm_or_si128(_mm_cmpeq_epi8(u, g), _mm_cmpeq_epi8(u, t))),
                     _mm_cmpeq_epi8(u, n));
    if (_mm_movemask_epi8(common) == 0xFFFF) continue;
    for (std::size_t j = i; j < i + 16; ++j) {
      if (!iupac[static_cast<unsigned char>(data[j])]) return j;
    }
  }
#endif
  for (; i < size; ++i) {
    if (!iupac[static_cast<unsigned char>(data[i])]) return i;
  }
  return size;
}

std::uint64_t count_ambiguous(const char* data, std::size_t size) noexcept {
  std::uint64_t unambiguous = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Clearing bit 5 gives one of A, C, G, T exactly when the byte upper-cases to it. Per-byte
  // counters are summed before they can overflow.
  const __m128i fold = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i a = _mm_set1_epi8('A'), c = _mm_set1_epi8('C');
  const __m128i g = _mm_set1_epi8('G'), t = _mm_set1_epi8('T');
  while (size - i >= 16) {
    const std::size_t blocks = std::min<std::size_t>((size - i) / 16, 255);
    __m128i counts = _mm_setzero_si128();
    for (std::size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i u =
          _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), fold);
      const __m128i acgt = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(u, a), _mm_cmpeq_epi8(u, c)),
                                        _mm_or_si128(_mm_cmpeq_epi8(u, g), _mm_cmpeq_epi8(u, t)));
      counts = _mm_sub_epi8(counts, acgt);
    }
    std::uint64_t sums[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), _mm_sad_epu8(counts, _mm_setzero_si128()));
    unambiguous += sums[0] + sums[1];
  }
#endif
  std::uint64_t count = i - unambiguous;
  const auto& ambiguous = tables().ambiguous;
  for (; i < size; ++i) count += ambiguous[static_cast<unsigned char>(data[i])];
  return count;
}

namespace {

inline std::uint64_t load64(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

#if defined(__SSE2__)
// ASCII upper-casing of sixteen bytes: 'a'..'z' lose bit 5. The compares are signed, so bytes
// from 0x80 on, negative there, are never taken for lower case.
inline __m128i upper16(__m128i v) noexcept {
  const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)),
                                      _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), v));
  return _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
}
#endif

}  // namespace

std::size_t mismatch_ignoring_case(const char* a, const char* b, std::size_t size) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: equal blocks, the usual case, pass on one compare; a block that
  // differs is compared again upper-cased.
  for (; size - i >= 16; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF) continue;
    const auto same =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(upper16(x), upper16(y))));
    if (same != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~same & 0xFFFFu));
  }
#endif
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t x = load64(a + i);
    const std::uint64_t y = load64(b + i);
    if (x == y) continue;
    const std::uint64_t diff = upper_word(x) ^ upper_word(y);
    if (diff != 0) {
      // Little-endian loads: the lowest differing byte is the first in memory.
      if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        return i + static_cast<std::size_t>(__builtin_ctzll(diff) >> 3);
      } else {
        break;
      }
    }
  }
  const auto& up = tables().upper;
  for (; i < size; ++i) {
    if (up[static_cast<unsigned char>(a[i])] != up[static_cast<unsigned char>(b[i])]) return i;
  }
  return size;
}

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

namespace {

// ASCII upper-casing of a whole buffer without branches on the data: sixteen bytes per step
// through the compiler's generic vectors (SSE2 on x86-64, NEON on arm64), one byte at a time
// for the tail. A byte is lower case exactly when byte - 'a', wrapped to 8 bits, is below 26.
#if defined(__GNUC__) || defined(__clang__)
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
#endif

}  // namespace

void copy_upper(unsigned char* out, const unsigned char* in, std::size_t size) noexcept {
  std::size_t i = 0;
#if defined(__GNUC__) || defined(__clang__)
  for (; i + 16 <= size; i += 16) {
    Bytes16 x;
    std::memcpy(&x, in + i, 16);
    const Bytes16 lower = reinterpret_cast<Bytes16>((x - 'a') < 26);
    x ^= lower & 0x20;
    std::memcpy(out + i, &x, 16);
  }
#endif
  for (; i < size; ++i) {
    const unsigned c = in[i];
    out[i] = static_cast<unsigned char>(c ^ (static_cast<unsigned>(c - 'a' < 26u) << 5));
  }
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
