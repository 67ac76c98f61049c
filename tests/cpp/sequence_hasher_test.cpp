#include "engine/sequence_hasher.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/alphabet.hpp"
#include "engine/sha256.hpp"
#include "test_support.hpp"

#include "hash_support.hpp"

namespace loomwise {
namespace {

// The inputs of the known-answer table, each named by the rule that generates it:
//   "A"         length bytes of 'A';
//   "bases"     A, C, G, T picked by the top two bits of a 64-bit linear congruential generator
//               (Knuth's MMIX constants) seeded with 7, one step per base;
//   "all bytes" byte i is i mod 256, so every byte value, lower-case letters included.
std::string generate(std::string_view rule, std::size_t length) {
  std::string bytes(length, 'A');
  if (rule == "bases") {
    std::uint64_t state = 7;
    for (auto& b : bytes) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      b = "ACGT"[state >> 62];
    }
  } else if (rule == "all bytes") {
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 256);
  }
  return bytes;
}

std::string ascii_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return s;
}

// Digests from reference tools (a SHA-256 and a BLAKE3 checksum program) over the ASCII
// upper-cased input. For "A" and "bases" that is the input itself; for "all bytes" only a..z
// change, so 0xFF, digits, '-' and every byte from 0x80 up are hashed as they are.
struct KnownAnswer {
  const char* rule;
  std::size_t length;
  const char* sha256;
  const char* blake3;
};
const KnownAnswer known_answers[] = {
    {"A", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {"A", 55, "8963cc0afd622cc7574ac2011f93a3059b3d65548a77542a1559e3d202e6ab00",
     "b0233c4da6671f012e18c96a5faf5bfc97e05d48bc72d363f4db8a8d69ed7cfe"},
    {"A", 56, "6ea719cefa4b31862035a7fa606b7cc3602f46231117d135cc7119b3c1412314",
     "3242debbd829eefa81bc490f867b5bf016a810732c4e082c75202752b8615e10"},
    {"A", 63, "1b58d00f5b1fbd2a1884d666a2be33c2fa7463dff32cd60ef200c0f750a6b70f",
     "1bf712565515c8058e2cba617d694b2a7478e2ee27c21cc8e1e131caa4a70280"},
    {"A", 64, "d53eda7a637c99cc7fb566d96e9fa109bf15c478410a3f5eb4d4c4e26cd081f6",
     "e028424e46205e56b2ed1ce1bf7087054072e6c4e41f843bed1e749db635792c"},
    {"A", 65, "836203944f4c0280461ad73d31457c22ba19d1d99e232dc231000085899e00a2",
     "70cf19a67073179198616699c3ea9469187fd87e4b4a5cc34d0151b0e45b60ab"},
    {"A", 4095, "ec3a61bfe4f74b1db3d423f57c491060dd0e57a2392591f82c44323b0fd3410c",
     "c54a7aaab045ddf91f3242de592dc9e106578202101a2693ad2470830cafbade"},
    {"A", 4096, "6896d9ea3f73a4434f5832bc65714e7d066f177373f36f34dc8a6f735daa41b1",
     "4598e001cd6e4c4fe4aa57bb055c11f1cbe10b3e0def42de0da8ec4036500f6c"},
    {"A", 4097, "225e68d4d9603bdfca93fe3896ba95ab8a10e6505172d8a386af21c5525b950a",
     "7bb035e8a06399881a0efa89be2ac506ef1306f735f7126515e54161e606dc3f"},
    {"A", 1000000, "e23c0cda5bcdecddec446b54439995c7260c8cdcf2953eec9f5cdb6948e5898d",
     "30c2f4cc812a2462a359bef4e4985bc5a954fae8c5e42c6dddc9023dd0758622"},
    {"bases", 55, "4b140cb329d9bc382fdbd06667b5a10ff4dd5edcdc24a90430b771c5afc9f283",
     "4aeca77c6134ce227a3be188534d5b55b4817f99da9796ac8e123e8e3cbab211"},
    {"bases", 56, "6500868549630aa603abd8407512bb845373b7ec27c05008c296864f0b9fed31",
     "48e844f50cb5ef9407a41ab3fbd4f8fd1b8c0d891105a4e9e5678c5b609a3fb1"},
    {"bases", 63, "7c62de2f7ce0e6d002836bb237e9f149a6f930a5adb48a97bf9ebb8fc3b165a1",
     "4a9c5306f4ec505dbfeb24ba2782662891b750e2760e4d538ffc474feffe9d1c"},
    {"bases", 64, "84d1625beccf4ac39dcb8bf8a0b764ff5bf7b33e3e8b102e304984c097acd5ca",
     "b2f51dd8f313818755bde189409a6c4a24d282067dfa51e486210ea5de72a75d"},
    {"bases", 65, "16d83fa27d240f17bc8bee203bd07b20429c2747cdc38794d38e0bc655f5f4e9",
     "91003b38d83e3a20237c3d6cdd3037866551b10fd84a63766e642237c8cb33ef"},
    {"bases", 4095, "bbfc264f01db18998b5bd082b17f042b8501e3770d70e2dd6714409807756097",
     "990a50649e4f4d759cf50d8e048b33104d7d3760fea10dfa01a255c443e6c94b"},
    {"bases", 4096, "4e810082194b49806ff37b6a528604f2f1c3f66bc606e24d78af8ddc71bfbb9e",
     "880646b5bb9c64debf9262c48e9b9d103270125d00d7ba88139d2675cc9a21d4"},
    {"bases", 4097, "c0e38ce91dcd93300ffd9265a0b499e70a0b900a659813fbd836da8ce9680a42",
     "9407df974a5a2055e486abae4ca7517fdc1bcefdb10407a1e505d1be1aae3e68"},
    {"bases", 1000000, "628edd8bd9e0e321e41f14ab793d98d43e773d7e098e6680f0300baaa81121d6",
     "46f07137249128c524d416dab611736ea20ccbeb38dfe097a60024b96c09f61a"},
    {"all bytes", 4096, "7826f2f260acb973c5628e9e9aaafc537d7e3e529f4796f199f2d09008197b70",
     "6194ab630e42824eba8916277c7394d5147d5f52b647a7f5f1d7ec4e450ccbe3"},
};

// Both digests in one comparable, printable text.
std::string text(const SequenceDigests& d) { return d.sha256 + " " + d.blake3; }

const std::string empty_digests =
    text({"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
          "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"});

// Feeds `bytes` in pieces ending at the given offsets (ascending; repeats give empty updates).
SequenceDigests hashed_in_pieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  SequenceHasher hasher;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    hasher.update(bytes.substr(at, cut - at));
    at = cut;
  }
  hasher.update(bytes.substr(at));
  return hasher.finish();
}

TEST(SequenceHasher, KnownAnswersInEitherCaseAndAnySplit) {
  test::RestoreImplementation restore;
  for (Sha256Implementation implementation : test::available_implementations()) {
    ASSERT_TRUE(set_sha256_implementation(implementation));
    for (const KnownAnswer& known : known_answers) {
      SCOPED_TRACE(std::string(known.rule) + ", " + std::to_string(known.length) + " bytes, " +
                   (implementation == Sha256Implementation::x86_sha ? "x86_sha" : "portable"));
      const std::string expected = text({known.sha256, known.blake3});
      const std::string bytes = generate(known.rule, known.length);
      const std::string lower = ascii_lower(bytes);
      EXPECT_EQ(text(sequence_digest(bytes)), expected);
      EXPECT_EQ(text(sequence_digest(lower)), expected);
      const auto cuts = test::random_cuts(lower.size(), 3, 40000, 300);
      EXPECT_EQ(text(hashed_in_pieces(lower, cuts)), expected);
    }
  }
}

TEST(SequenceHasher, EmptyInputGivesTheDigestsOfNothing) {
  EXPECT_EQ(text(sequence_digest("")), empty_digests);
  EXPECT_EQ(text(SequenceHasher().finish()), empty_digests);
  EXPECT_EQ(text(hashed_in_pieces("", {0, 0, 0})), empty_digests);
}

TEST(SequenceHasher, CaseDoesNotChangeTheDigests) {
  const std::pair<std::string, std::string> same[] = {
      {"acgt", "ACGT"},
      {"aCgT", "AcGt"},
      {"nnnnACGTrykmswbdhv", "NNNNacgtRYKMSWBDHV"},
      {"acgt-0123.*\xff\xe1z", "ACGT-0123.*\xff\xe1Z"},
  };
  for (const auto& [a, b] : same)
    EXPECT_EQ(text(sequence_digest(a)), text(sequence_digest(b))) << a;
  // Every byte value at every offset and in every length of tail: the SHA-256 part equals the
  // plain digest of the bytes after the engine's one upper-case mapping, so only a..z change
  // (0xFF, digits, '-', '@', '[', '`', '{' and all bytes above 0x7F stay as they are).
  const std::string all = generate("all bytes", 512);
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 0; start + length <= all.size(); length += 1 + length / 8) {
      const std::string_view piece(all.data() + start, length);
      std::string upper(piece);
      for (auto& c : upper) c = static_cast<char>(alphabet::upper(static_cast<unsigned char>(c)));
      std::uint8_t raw[32];
      calc_sha_256(raw, upper.data(), upper.size());
      std::string raw_hex;
      for (std::uint8_t b : raw) {
        raw_hex += "0123456789abcdef"[b >> 4];
        raw_hex += "0123456789abcdef"[b & 15];
      }
      ASSERT_EQ(sequence_digest(piece).sha256, raw_hex) << start << " + " << length;
    }
  }
  EXPECT_NE(text(sequence_digest("ACGT")), text(sequence_digest("ACGU")));
}

// Splits at every boundary the hasher or the two digests have inside (64-byte blocks, 1 KiB
// BLAKE3 chunks, the 4 KiB and 16 KiB marks), single bytes, empty updates and random pieces
// all give the one-call digests.
TEST(SequenceHasher, AnySplitGivesTheSameDigests) {
  std::string bytes = test::random_bases(50000, 21);
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] | 0x20);
  const SequenceDigests digests = sequence_digest(bytes);
  EXPECT_EQ(digests.sha256.size(), 64u);
  EXPECT_EQ(digests.blake3.size(), 64u);
  const std::string whole = text(digests);
  const std::vector<std::vector<std::size_t>> splits = {
      {4095},
      {4096},
      {4097},
      {4095, 4096, 4097},
      {63, 64, 65, 1023, 1024, 1025},
      {16383},
      {16384},
      {16385},
      {1, 16384, 16385, 32768, 49152},
      {0, 0, 100, 100, 50000, 50000},
      test::random_cuts(bytes.size(), 1, 40000, 300),
      test::random_cuts(bytes.size(), 2, 40000, 300),
  };
  for (const auto& cuts : splits) EXPECT_EQ(text(hashed_in_pieces(bytes, cuts)), whole);

  SequenceHasher single;
  for (char c : bytes) single.update(std::string_view(&c, 1));
  EXPECT_EQ(text(single.finish()), whole);
}

TEST(SequenceHasher, MovesCarryTheStateAlong) {
  SequenceHasher first;
  first.update("acg");
  SequenceHasher second(std::move(first));
  second.update("TAC");
  SequenceHasher third;
  third.update("something else");
  third = std::move(second);
  third.update("gt");
  EXPECT_EQ(text(third.finish()), text(sequence_digest("ACGTACGT")));
}

TEST(SequenceHasher, UseAfterFinishOrMoveThrows) {
  SequenceHasher finished;
  finished.update("ACGT");
  finished.finish();
  EXPECT_THROW(finished.update("A"), std::logic_error);
  EXPECT_THROW(finished.finish(), std::logic_error);

  SequenceHasher source;
  SequenceHasher target(std::move(source));
  EXPECT_THROW(source.update("A"), std::logic_error);  // NOLINT(bugprone-use-after-move)
  EXPECT_THROW(source.finish(), std::logic_error);     // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(text(target.finish()), empty_digests);
}

// Hashers on several threads share only the choice of SHA-256 implementation, which the first
// of them may be making while the others start.
TEST(SequenceHasherThreads, ParallelHashersAgreeWithOneThread) {
  const std::string bytes = test::random_bases(300000, 4);
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      SequenceHasher hasher;
      for (std::size_t at = 0; at < bytes.size(); at += 1000 + t) {
        hasher.update(std::string_view(bytes).substr(at, 1000 + t));
      }
      results[t] = text(hasher.finish());
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string expected = text(sequence_digest(bytes));
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace loomwise
