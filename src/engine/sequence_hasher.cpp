#include "engine/sequence_hasher.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "blake3.h"
#include "core/alphabet.hpp"
#include "engine/sha256.hpp"

namespace loomwise {
namespace {

// 16 KiB: BLAKE3 needs updates of many 1 KiB chunks to hash them side by side (sixteen with
// AVX-512), and the buffer still stays in L1 between upper-casing and the two hashers. 4 KiB
// costs about 11% of the combined throughput; 32 and 64 KiB gain nothing measurable.
constexpr std::size_t staging_bytes = 16384;
constexpr std::size_t digest_bytes = 32;

// The BLAKE3 C library detects the CPU's features on first use and caches them in a plain
// global, so hashers starting together on several threads would race on that first write.
// Hashing once under a thread-safe static settles the cache before any hasher runs.
void settle_blake3_dispatch() {
  static const bool settled = [] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    std::uint8_t digest[digest_bytes];
    blake3_hasher_finalize(&hasher, digest, digest_bytes);
    return true;
  }();
  (void)settled;
}

std::string to_hex(const std::uint8_t* digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text(2 * digest_bytes, '0');
  for (std::size_t i = 0; i < digest_bytes; ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace

// Bytes are upper-cased into the staging buffer and handed to both hashers only when it is
// full (or at the end), whatever sizes the caller feeds: BLAKE3 hashes several 1 KiB chunks in
// parallel only within one large update, and SHA-256 then compresses whole blocks in place.
struct SequenceHasher::State {
  std::uint8_t sha256_output[digest_bytes];
  Sha256Stream sha256;
  blake3_hasher blake3;
  std::size_t staged = 0;
  alignas(64) unsigned char staging[staging_bytes];

  State() {
    settle_blake3_dispatch();
    std::memset(sha256_output, 0, sizeof sha256_output);
    sha_256_init(sha256, sha256_output);
    blake3_hasher_init(&blake3);
  }

  void flush() noexcept {
    sha_256_write(sha256, staging, staged);
    blake3_hasher_update(&blake3, staging, staged);
    staged = 0;
  }
};

SequenceHasher::SequenceHasher() : state_(std::make_unique<State>()) {}
SequenceHasher::SequenceHasher(SequenceHasher&&) noexcept = default;
SequenceHasher& SequenceHasher::operator=(SequenceHasher&&) noexcept = default;
SequenceHasher::~SequenceHasher() = default;

void SequenceHasher::update(std::string_view bytes) {
  if (!state_) throw std::logic_error("sequence hasher has no state");
  State& s = *state_;
  auto in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t room = staging_bytes - s.staged;
    const std::size_t n = left < room ? left : room;
    alphabet::copy_upper(s.staging + s.staged, in, n);
    s.staged += n;
    in += n;
    left -= n;
    if (s.staged == staging_bytes) s.flush();
  }
}

SequenceDigests SequenceHasher::finish() {
  if (!state_) throw std::logic_error("sequence hasher has no state");
  State& s = *state_;
  s.flush();
  const std::uint8_t* sha = sha_256_close(s.sha256);
  std::uint8_t blake[digest_bytes] = {};
  blake3_hasher_finalize(&s.blake3, blake, digest_bytes);
  SequenceDigests digests{to_hex(sha), to_hex(blake)};
  state_.reset();
  return digests;
}

SequenceDigests sequence_digest(std::string_view bytes) {
  SequenceHasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

}  // namespace loomwise
