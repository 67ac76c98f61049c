/*
 * Checks the byte classification and the buffer functions built around it. The byte functions are
 * first pinned to listed examples and swept over all 256 values; they then supply the expected
 * answers for the buffer functions. Buffer lengths and positions are chosen around blocks of
 * sixteen, a rest of eight and a last single byte, where a block-wise implementation changes its
 * path.
 */
#include "core/alphabet.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace loomwise {
namespace {

// The two properties are independent: N is both IUPAC and ambiguous, while U and the gap sign are
// ambiguous without being IUPAC codes.
TEST(Alphabet, ClassifiesBytes) {
  struct Case {
    unsigned char base;
    bool iupac;
    bool ambiguous;
  };
  const Case cases[] = {
      {'a', true, false}, {'A', true, false},  {'c', true, false},  {'G', true, false},
      {'t', true, false}, {'N', true, true},   {'n', true, true},   {'r', true, true},
      {'U', false, true}, {'u', false, true},  {'-', false, true},  {'X', false, true},
      {'E', false, true}, {0xC1, false, true}, {0x00, false, true}, {'.', false, true},
      {'*', false, true}, {' ', false, true},  {'7', false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_iupac(c.base), c.iupac) << "byte " << int(c.base);
    EXPECT_EQ(is_ambiguous(c.base), c.ambiguous) << "byte " << int(c.base);
  }
  int accepted = 0;
  for (int b = 0; b < 256; ++b) accepted += is_iupac(static_cast<unsigned char>(b));
  EXPECT_EQ(accepted, 30);  // 15 letters in two cases
}

TEST(Alphabet, ComplementKeepsCaseAndIsAnInvolution) {
  const std::pair<char, char> cases[] = {{'A', 'T'}, {'a', 't'}, {'r', 'y'}, {'S', 'S'},
                                         {'n', 'n'}, {'Y', 'R'}, {'b', 'v'}, {'K', 'M'}};
  for (const auto& [in, out] : cases) EXPECT_EQ(complement(in), static_cast<unsigned char>(out));
  for (int b = 0; b < 256; ++b) {
    const auto base = static_cast<unsigned char>(b);
    if (is_iupac(base)) {
      EXPECT_EQ(complement(complement(base)), base);
    } else {
      // The inner handler checks the message and rethrows, because EXPECT_THROW itself sees only
      // the type of the exception.
      EXPECT_THROW(
          {
            try {
              complement(base);
            } catch (const std::runtime_error& e) {
              EXPECT_STREQ(e.what(), "invalid nucleotide");
              throw;
            }
          },
          std::runtime_error);
    }
  }
}

TEST(Alphabet, BufferHelpersAgreeWithTheByteFunctions) {
  const std::string text = "ACGTNacgtnRYxU-";
  EXPECT_EQ(alphabet::find_invalid(text.data(), text.size()), text.find('x'));
  // The first ten bytes are all valid, and the length itself is the answer for "nothing found".
  EXPECT_EQ(alphabet::find_invalid(text.data(), 10), 10u);
  EXPECT_EQ(alphabet::count_ambiguous(text.data(), text.size()), 7u);  // N n R Y x U -
  std::string out(6, '\0');
  // Read backwards the input is NtgCAA; complementing each base in its own case gives NacGTT.
  ASSERT_TRUE(alphabet::reverse_complement("AACgtN", 6, out.data()));
  EXPECT_EQ(out, "NacGTT");
  EXPECT_FALSE(alphabet::reverse_complement("AUG", 3, out.data()));
  // The speller's buffer function and the byte function agree on every byte, refusals included.
  for (int b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    char one = 0;
    if (is_iupac(static_cast<unsigned char>(b))) {
      ASSERT_TRUE(alphabet::reverse_complement(&in, 1, &one)) << b;
      EXPECT_EQ(static_cast<unsigned char>(one), complement(static_cast<unsigned char>(b))) << b;
    } else {
      EXPECT_FALSE(alphabet::reverse_complement(&in, 1, &one)) << b;
      EXPECT_EQ(alphabet::find_invalid(&in, 1), 0u) << b;
    }
  }
  // Every byte at places in the first and second block of sixteen, in the eight-byte rest and
  // at the very end, after blocks of common bases and a block that holds other IUPAC codes.
  const std::string bases = "ACGTNacgtnACGTNaRYKMSWBDHVNacgtACGTNacgtn";  // 41 bytes
  for (int b = 0; b < 256; ++b) {
    // The 41 bytes split into 16 + 16 + 8 + 1, so the blocks start at 0, 16, 32 and 40. All other
    // bytes are valid, so a refused byte must be reported at its own position.
    for (const std::size_t at : {0, 7, 15, 16, 30, 31, 32, 39, 40}) {
      std::string text = bases;
      text[at] = static_cast<char>(b);
      EXPECT_EQ(alphabet::find_invalid(text.data(), text.size()),
                is_iupac(static_cast<unsigned char>(b)) ? text.size() : at)
          << b << " at " << at;
    }
  }
}

}  // namespace
}  // namespace loomwise

namespace loomwise {
namespace {

TEST(Alphabet, MismatchIgnoringCaseMatchesTheByteRule) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Every byte against its upper-cased self and against its case-flipped self, at every offset
  // of two blocks of sixteen, the eight-byte rest and the single last byte.
  for (int b = 0; b < 256; ++b) {
    for (int shift = 0; shift < 41; ++shift) {
      // The filler differs in case only, so the byte at shift is the one place where a mismatch
      // can arise.
      std::string x(41, 'A'), y(41, 'a');
      x[shift] = static_cast<char>(b);
      y[shift] = static_cast<char>(alphabet::upper(static_cast<unsigned char>(b)));
      EXPECT_EQ(alphabet::mismatch_ignoring_case(x.data(), y.data(), x.size()), x.size()) << b;
      // Flipping bit 0x20 swaps the case of a letter but turns @ into a backquote and 0xC1 into
      // 0xE1, pairs that must count as different.
      y[shift] = static_cast<char>(b ^ 0x20);
      const bool same = alphabet::upper(static_cast<unsigned char>(b)) ==
                        alphabet::upper(static_cast<unsigned char>(b ^ 0x20));
      EXPECT_EQ(alphabet::mismatch_ignoring_case(x.data(), y.data(), x.size()),
                same ? x.size() : static_cast<std::size_t>(shift))
          << b;
    }
  }
  const std::string s = "ACGTACGTacgtacgtNNNN";
  std::string t = "acgtacgtACGTACGTnnnn";
  EXPECT_EQ(alphabet::mismatch_ignoring_case(s.data(), t.data(), s.size()), s.size());
  t[13] = 'G';
  EXPECT_EQ(alphabet::mismatch_ignoring_case(s.data(), t.data(), s.size()), 13u);
  // Here 13 is the length and means no mismatch, while the call above returned 13 as a position. A
  // caller has to compare the result with the length it passed.
  EXPECT_EQ(alphabet::mismatch_ignoring_case(s.data(), t.data(), 13), 13u);
}

}  // namespace
}  // namespace loomwise

namespace loomwise {
namespace {

TEST(Alphabet, CountAmbiguousAgreesWithTheByteRuleAtEveryLength) {
  std::string bytes;
  // The factor 7919 is odd, so each run of 256 indices starting at a multiple of 256 yields every
  // byte value once.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7919 + i / 256) & 0xFF);
  bytes += std::string(4200, 'a') + std::string(100, 'N');  // more than 255 blocks of 16
  // 4096 is exactly 256 blocks of sixteen and 4111 adds a rest of 15, lengths at which a one-byte
  // tally per lane could already have wrapped.
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 255u, 4096u, 4111u, 9300u}) {
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < length; ++i) expected += is_ambiguous(bytes[i]);
    EXPECT_EQ(alphabet::count_ambiguous(bytes.data(), length), expected) << length;
  }
}

}  // namespace
}  // namespace loomwise
