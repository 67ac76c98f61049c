#include "engine/sha256.hpp"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LOOMWISE_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace loomwise {
namespace {

// Compresses `blocks` consecutive 64-byte blocks into the eight hash values.
using Sha256Compress = void (*)(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks);

alignas(16) constexpr std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// ---- portable ------------------------------------------------------------------------------

inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
#else
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
#endif
}

inline std::uint32_t rotr(std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

// The four sigma functions with nested rotations: x86 rotates in place, so each rotation of a
// fresh copy of x would cost a move; rotating the running xor needs one copy in all.
inline std::uint32_t big_sigma0(std::uint32_t a) noexcept {
  return rotr(rotr(rotr(a, 9) ^ a, 11) ^ a, 2);  // rotr 2 ^ rotr 13 ^ rotr 22
}
inline std::uint32_t big_sigma1(std::uint32_t e) noexcept {
  return rotr(rotr(rotr(e, 14) ^ e, 5) ^ e, 6);  // rotr 6 ^ rotr 11 ^ rotr 25
}
inline std::uint32_t small_sigma0(std::uint32_t x) noexcept {
  return rotr(rotr(x, 11) ^ x, 7) ^ (x >> 3);  // rotr 7 ^ rotr 18 ^ shr 3
}
inline std::uint32_t small_sigma1(std::uint32_t x) noexcept {
  return rotr(rotr(x, 2) ^ x, 17) ^ (x >> 10);  // rotr 17 ^ rotr 19 ^ shr 10
}

// One round with the working variables renamed instead of shifted: each call passes them
// rotated by one, so no moves are needed between rounds. Maj is written as b ^ ((a ^ b) &
// (b ^ c)) because a ^ b of one round is b ^ c of the next.
#define LOOMWISE_SHA_ROUND(a, b, c, d, e, f, g, h, k, w)  \
  do {                                                    \
    h += big_sigma1(e) + (g ^ (e & (f ^ g))) + (k) + (w); \
    d += h;                                               \
    h += big_sigma0(a) + (b ^ ((a ^ b) & (b ^ c)));       \
  } while (0)

// Message schedule in a 16-word ring: w[i] becomes W[t] for t = i (mod 16).
#define LOOMWISE_SHA_EXPAND(w, i) \
  (w[(i)] += small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + small_sigma0(w[((i) + 1) & 15]))

#define LOOMWISE_SHA_EIGHT(R, base)      \
  R(a, b, c, d, e, f, g, h, (base) + 0); \
  R(h, a, b, c, d, e, f, g, (base) + 1); \
  R(g, h, a, b, c, d, e, f, (base) + 2); \
  R(f, g, h, a, b, c, d, e, (base) + 3); \
  R(e, f, g, h, a, b, c, d, (base) + 4); \
  R(d, e, f, g, h, a, b, c, (base) + 5); \
  R(c, d, e, f, g, h, a, b, (base) + 6); \
  R(b, c, d, e, f, g, h, a, (base) + 7)

void sha256_blocks_portable(std::uint32_t* state, const std::uint8_t* data,
                            std::size_t blocks) noexcept {
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[16];
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#define LOOMWISE_SHA_LOAD(a, b, c, d, e, f, g, h, i) \
  w[i] = load_be32(data + 4 * (i));                  \
  LOOMWISE_SHA_ROUND(a, b, c, d, e, f, g, h, round_constants[i], w[i])
    LOOMWISE_SHA_EIGHT(LOOMWISE_SHA_LOAD, 0);
    LOOMWISE_SHA_EIGHT(LOOMWISE_SHA_LOAD, 8);
#undef LOOMWISE_SHA_LOAD
    for (int t = 16; t < 64; t += 16) {
      const std::uint32_t* k = round_constants + t;
#define LOOMWISE_SHA_MIX(a, b, c, d, e, f, g, h, i) \
  LOOMWISE_SHA_ROUND(a, b, c, d, e, f, g, h, k[i], LOOMWISE_SHA_EXPAND(w, i))
      LOOMWISE_SHA_EIGHT(LOOMWISE_SHA_MIX, 0);
      LOOMWISE_SHA_EIGHT(LOOMWISE_SHA_MIX, 8);
#undef LOOMWISE_SHA_MIX
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef LOOMWISE_SHA_EIGHT
#undef LOOMWISE_SHA_EXPAND
#undef LOOMWISE_SHA_ROUND

// ---- x86-64 SHA extensions -----------------------------------------------------------------

#if LOOMWISE_SHA256_X86

#define LOOMWISE_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Four rounds (quad q) on the ABEF/CDGH register pair. m[q % 4] holds W[4q..4q+3]; while the
// rounds run, the schedule for the next quads is advanced in the other slots.
template <int q>
LOOMWISE_SHA_TARGET __attribute__((always_inline)) inline void quad_rounds(__m128i& abef,
                                                                           __m128i& cdgh,
                                                                           __m128i (&m)[4]) {
  __m128i& cur = m[q % 4];
  __m128i wk =
      _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * q)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  if (q >= 3 && q < 15) {
    // W[4q+4..4q+7] = msg1 part (already in the slot) + W[t-7] + sigma1(W[t-2]).
    __m128i& next = m[(q + 1) % 4];
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(q + 3) % 4], 4));
    next = _mm_sha256msg2_epu32(next, cur);
  }
  wk = _mm_shuffle_epi32(wk, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
  if (q >= 1 && q <= 12) {
    __m128i& prev = m[(q + 3) % 4];
    prev = _mm_sha256msg1_epu32(prev, cur);
  }
}

LOOMWISE_SHA_TARGET void sha256_blocks_x86_sha(std::uint32_t* state, const std::uint8_t* data,
                                               std::size_t blocks) noexcept {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The instructions want the state as ABEF and CDGH (highest lane first).
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    // The rounds of a block wait on its message words, and this loop runs fast enough that
    // the hardware prefetcher does not stay ahead of it on a long input in memory (about 30%
    // slower measured); asking 16 blocks ahead hides the memory latency.
    if (blocks > 16) _mm_prefetch(reinterpret_cast<const char*>(data) + 1024, _MM_HINT_T0);
    const __m128i abef_start = abef;
    const __m128i cdgh_start = cdgh;
    const auto* words = reinterpret_cast<const __m128i*>(data);
    __m128i m[4] = {_mm_shuffle_epi8(_mm_loadu_si128(words), byte_swap),
                    _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byte_swap),
                    _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byte_swap),
                    _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byte_swap)};
    quad_rounds<0>(abef, cdgh, m);
    quad_rounds<1>(abef, cdgh, m);
    quad_rounds<2>(abef, cdgh, m);
    quad_rounds<3>(abef, cdgh, m);
    quad_rounds<4>(abef, cdgh, m);
    quad_rounds<5>(abef, cdgh, m);
    quad_rounds<6>(abef, cdgh, m);
    quad_rounds<7>(abef, cdgh, m);
    quad_rounds<8>(abef, cdgh, m);
    quad_rounds<9>(abef, cdgh, m);
    quad_rounds<10>(abef, cdgh, m);
    quad_rounds<11>(abef, cdgh, m);
    quad_rounds<12>(abef, cdgh, m);
    quad_rounds<13>(abef, cdgh, m);
    quad_rounds<14>(abef, cdgh, m);
    quad_rounds<15>(abef, cdgh, m);
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#undef LOOMWISE_SHA_TARGET

bool x86_sha_supported() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

#else

bool x86_sha_supported() noexcept { return false; }

#endif

constexpr std::uint32_t initial_hash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

Sha256Compress compressor_for(Sha256Implementation implementation) noexcept {
#if LOOMWISE_SHA256_X86
  if (implementation == Sha256Implementation::x86_sha) return sha256_blocks_x86_sha;
#else
  (void)implementation;
#endif
  return sha256_blocks_portable;
}

// Chosen on first use; a test may override it. Relaxed ordering is enough: every candidate
// is a plain function that is valid from program start.
std::atomic<Sha256Compress> active_compressor{nullptr};

Sha256Compress compressor() noexcept {
  Sha256Compress f = active_compressor.load(std::memory_order_relaxed);
  if (f != nullptr) return f;
  Sha256Compress best = compressor_for(sha256_available(Sha256Implementation::x86_sha)
                                           ? Sha256Implementation::x86_sha
                                           : Sha256Implementation::portable);
  Sha256Compress expected = nullptr;
  if (active_compressor.compare_exchange_strong(expected, best, std::memory_order_relaxed)) {
    return best;
  }
  return expected;
}

void store_be32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

bool sha256_available(Sha256Implementation implementation) noexcept {
  static const bool x86_sha = x86_sha_supported();
  return implementation == Sha256Implementation::portable || x86_sha;
}

Sha256Implementation sha256_implementation() noexcept {
  return compressor() == sha256_blocks_portable ? Sha256Implementation::portable
                                                : Sha256Implementation::x86_sha;
}

bool set_sha256_implementation(Sha256Implementation implementation) noexcept {
  if (!sha256_available(implementation)) return false;
  active_compressor.store(compressor_for(implementation), std::memory_order_relaxed);
  return true;
}

void sha_256_init(Sha256Stream& state, std::uint8_t* output) noexcept {
  state.hash = output;
  state.chunk_pos = state.chunk;
  state.space_left = sizeof state.chunk;
  state.total_len = 0;
  std::memcpy(state.h, initial_hash, sizeof state.h);
}

void sha_256_write(Sha256Stream& state, const void* data, std::size_t length) noexcept {
  if (length == 0) return;
  const Sha256Compress compress = compressor();
  auto p = static_cast<const std::uint8_t*>(data);
  state.total_len += length;
  while (length > 0) {
    if (state.space_left == sizeof state.chunk && length >= sizeof state.chunk) {
      // Whole blocks straight from the input, in one call so the block loop keeps the state
      // in registers.
      const std::size_t blocks = length / sizeof state.chunk;
      compress(state.h, p, blocks);
      p += blocks * sizeof state.chunk;
      length -= blocks * sizeof state.chunk;
      continue;
    }
    const std::size_t n = length < state.space_left ? length : state.space_left;
    std::memcpy(state.chunk_pos, p, n);
    p += n;
    length -= n;
    state.chunk_pos += n;
    state.space_left -= n;
    if (state.space_left == 0) {
      compress(state.h, state.chunk, 1);
      state.chunk_pos = state.chunk;
      state.space_left = sizeof state.chunk;
    }
  }
}

std::uint8_t* sha_256_close(Sha256Stream& state) noexcept {
  const Sha256Compress compress = compressor();
  std::uint8_t* pos = state.chunk_pos;
  const std::size_t space_before = state.space_left;
  *pos++ = 0x80;
  // The length takes the last 8 bytes of a block; when they are not free after the 0x80 byte,
  // the padding spills into one more block.
  if (space_before <= 8) {
    std::memset(pos, 0, space_before - 1);
    compress(state.h, state.chunk, 1);
    pos = state.chunk;
    std::memset(pos, 0, 56);
  } else {
    std::memset(pos, 0, static_cast<std::size_t>(state.chunk + 56 - pos));
  }
  const std::uint64_t bits = state.total_len * 8;
  for (int i = 0; i < 8; ++i) {
    state.chunk[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  }
  compress(state.h, state.chunk, 1);
  for (int i = 0; i < 8; ++i) store_be32(state.hash + 4 * i, state.h[i]);
  return state.hash;
}

void calc_sha_256(std::uint8_t* output, const void* data, std::size_t length) noexcept {
  Sha256Stream state;
  sha_256_init(state, output);
  sha_256_write(state, data, length);
  sha_256_close(state);
}

}  // namespace loomwise
