/*
 * Compares SHA-256 digests, as lowercase hex, from a one-shot call over a whole buffer and from a
 * stream fed the same bytes in pieces. Expected values come from fixed digests, from the one-shot
 * route, or from the other implementation. The selected implementation is shared state that
 * outlives a single call, so tests that switch it first declare a restore object. The selection
 * test reads the default before changing anything, and so relies on earlier tests in the process
 * having put it back.
 */
#include "engine/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hash_support.hpp"

namespace loomwise {
namespace {

// Byte i is the top byte of a 64-bit linear congruential generator (Knuth's MMIX constants)
// after i + 1 steps from `seed`: every byte value occurs, with no structure a block boundary
// could hide behind.
std::string lcg_bytes(std::size_t length, std::uint64_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, which is the generator's modulus. From seed 1 the
    // first state is 7806831264735756412, whose top byte, 108, becomes byte 0.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    bytes[i] = static_cast<char>(seed >> 56);
  }
  return bytes;
}

// Reads exactly 32 bytes from the pointer and writes the high half of each first, so 0xba becomes
// "ba". The bytes are unsigned, which keeps both indexes within 0 to 15.
std::string hex(const std::uint8_t* digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

std::string one_shot(std::string_view bytes) {
  std::uint8_t digest[32];
  calc_sha_256(digest, bytes.data(), bytes.size());
  return hex(digest);
}

// Streams `bytes` in pieces that end at the given offsets (ascending, may repeat for empty
// writes), then the rest.
std::string streamed(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  std::uint8_t digest[32];
  Sha256Stream state;
  // The stream is bound to this buffer here, so the buffer has to live until the close below.
  sha_256_init(state, digest);
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    // Cuts {3, 3, 8} over 10 bytes give writes of 3, 0 and 5 bytes, then 2 after the loop. A cut
    // below the one before would wrap this unsigned difference to a huge length.
    sha_256_write(state, bytes.data() + at, cut - at);
    at = cut;
  }
  sha_256_write(state, bytes.data() + at, bytes.size() - at);
  return hex(sha_256_close(state));
}

const char* name_of(Sha256Implementation implementation) {
  return implementation == Sha256Implementation::x86_sha ? "x86_sha" : "portable";
}

// Expected digests from a reference tool over lcg_bytes(length, 1). The lengths take every
// branch of the padding (55 still fits the length field, 56 does not) and of the block loop.
struct KnownAnswer {
  std::size_t length;
  const char* sha256;
};
// The digests belong to this generator with seed 1: a change to either invalidates each entry
// except the one for length 0.
const KnownAnswer known_answers[] = {
    {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {55, "2e3dfdb538bd25441d2d8a100c9929eecaa3016836b31222a2bb95bdac299757"},
    {56, "8071c7e2501bca0d71260d87591c11c5f4c30f19a81b2ad21bc867618af152cd"},
    {63, "c294459d22768097f4942f57309470e00a91e1a7b715e4f81f15773352063a69"},
    {64, "b184ae31e4ce76997b24a5a5c5ac7c9fe1a511d8710d6ca8391158f2c587433f"},
    {65, "871fa8c8c0b2bfc2d7730243654a3311f1ebf0f1fc83e2d29fb96ee6ecbf3337"},
    {4095, "587aa42ba5436f4d768901a67e83e0b449b03ab0407e0eb5a8901391812a9ed2"},
    {4096, "f59ae906bbe2eca82befef7d3ed55e335fd5bd466d09f1e0061e96b2e3454fab"},
    {4097, "626197fc8ea837fa7664d2f3975b15c8ae743207c9d52b07ecba1b5efc4bec91"},
    {1000000, "1beb47b77473954d4d703685480b512ea92e91638e2c1b40037dd8577d12c906"},
};

TEST(Sha256, KnownAnswersOnEveryImplementationAndSplit) {
  test::RestoreImplementation restore;
  for (Sha256Implementation implementation : test::available_implementations()) {
    ASSERT_TRUE(set_sha256_implementation(implementation));
    // Read back, so that a selection that reports success without switching cannot test the same
    // code twice under two names.
    ASSERT_EQ(sha256_implementation(), implementation);
    for (const KnownAnswer& known : known_answers) {
      SCOPED_TRACE(std::string(name_of(implementation)) + ", " + std::to_string(known.length) +
                   " bytes");
      const std::string bytes = lcg_bytes(known.length, 1);
      EXPECT_EQ(one_shot(bytes), known.sha256);
      // The cuts must ascend and stay within the message, because streamed() subtracts them
      // without a check.
      EXPECT_EQ(streamed(bytes, test::random_cuts(bytes.size(), 11, 5000, 130)), known.sha256);
      EXPECT_EQ(streamed(bytes, test::random_cuts(bytes.size(), 12, 5000, 130)), known.sha256);
    }
  }
}

TEST(Sha256, StandardTestVectors) {
  test::RestoreImplementation restore;
  for (Sha256Implementation implementation : test::available_implementations()) {
    ASSERT_TRUE(set_sha256_implementation(implementation));
    SCOPED_TRACE(name_of(implementation));
    EXPECT_EQ(one_shot("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room in their block for the 0x80 byte and the 8-byte length (56 + 1
    // + 8 = 65), so the padding takes a second block.
    EXPECT_EQ(one_shot("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  }
}

TEST(Sha256, EveryTwoAndThreeWaySplitOfAShortMessage) {
  test::RestoreImplementation restore;
  const std::string bytes = lcg_bytes(200, 5);
  for (Sha256Implementation implementation : test::available_implementations()) {
    ASSERT_TRUE(set_sha256_implementation(implementation));
    SCOPED_TRACE(name_of(implementation));
    // The reference comes from the implementation under test: this test shows that splitting
    // changes nothing, not that the digest is right.
    const std::string whole = one_shot(bytes);
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
      ASSERT_EQ(streamed(bytes, {i}), whole) << "split at " << i;
      // The middle piece is empty, a single byte, or one byte short of, equal to, or one byte over
      // a 64-byte block, started from each possible fill of the stream's current block.
      for (std::size_t j : {i, i + 1, i + 63, i + 64, i + 65}) {
        // An offset past the end would make the last write's length wrap. At i = 200 only j = 200
        // is left.
        if (j <= bytes.size()) {
          ASSERT_EQ(streamed(bytes, {i, j}), whole) << i << ", " << j;
        }
      }
    }
  }
}

// Every length from 0 to 1,100 covers every position of the padding and up to 17 blocks; the
// implementations must agree on all of them.
TEST(Sha256, ImplementationsAgreeOnEveryLength) {
  // Without this skip, selecting x86_sha below would return false and fail the test on such a CPU.
  if (!sha256_available(Sha256Implementation::x86_sha)) {
    GTEST_SKIP() << "this CPU has only the portable implementation";
  }
  test::RestoreImplementation restore;
  const std::string bytes = lcg_bytes(1100, 9);
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string_view prefix(bytes.data(), length);
    ASSERT_TRUE(set_sha256_implementation(Sha256Implementation::portable));
    const std::string portable = one_shot(prefix);
    ASSERT_TRUE(set_sha256_implementation(Sha256Implementation::x86_sha));
    ASSERT_EQ(one_shot(prefix), portable) << length << " bytes";
  }
}

TEST(Sha256, SelectionDefaultsToTheFastestAvailable) {
  const bool x86 = sha256_available(Sha256Implementation::x86_sha);
  EXPECT_TRUE(sha256_available(Sha256Implementation::portable));
  EXPECT_EQ(sha256_implementation(),
            x86 ? Sha256Implementation::x86_sha : Sha256Implementation::portable);
  test::RestoreImplementation restore;
  EXPECT_TRUE(set_sha256_implementation(Sha256Implementation::portable));
  EXPECT_EQ(sha256_implementation(), Sha256Implementation::portable);
  // Where x86_sha is unavailable the call must return false and leave portable selected, which the
  // next check confirms.
  EXPECT_EQ(set_sha256_implementation(Sha256Implementation::x86_sha), x86);
  EXPECT_EQ(sha256_implementation(),
            x86 ? Sha256Implementation::x86_sha : Sha256Implementation::portable);
}

TEST(Sha256, CloseWritesTheBoundOutput) {
  std::uint8_t output[32] = {};
  Sha256Stream state;
  sha_256_init(state, output);
  // A null pointer is accepted when the length is 0, and the write leaves the digest unchanged.
  sha_256_write(state, nullptr, 0);
  sha_256_write(state, "ab", 2);
  sha_256_write(state, "c", 1);
  // Compares addresses: close hands back the buffer given to init, not a copy.
  EXPECT_EQ(sha_256_close(state), output);
  EXPECT_EQ(hex(output), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace loomwise
