#include "io/gfa_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/overlaps.hpp"

namespace loomwise {
namespace {

std::vector<std::string> fields_of(const std::string& line) {
  const Fields f = split_fields(line);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < f.count; ++i) out.emplace_back(f[i]);
  return out;
}

// The splitter takes three routes (16 bytes at a time in the first 64, field by field past
// them, byte by byte in short lines): tabs on either side of each border must land the same.
TEST(GfaFields, SplitsAtEveryTabUpToTheMostFields) {
  const std::string long_field(100, 'A');
  const std::string at_border(15, 'C');  // its tab is byte 15 of the first block
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"S", {"S"}},
      {"S\t1\tACGT", {"S", "1", "ACGT"}},
      {"P\tp\t1+,2-\t\t", {"P", "p", "1+,2-", "", ""}},
      {at_border + "\t" + long_field + "\tx", {at_border, long_field, "x"}},
      {"S\t" + long_field + "\t" + long_field, {"S", long_field, long_field}},
      // Past the eighth field, the rest of the line is the eighth's: no record needs more.
      {"a\tb\tc\td\te\tf\tg\th\ti\tj", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"W\t" + long_field + "\t0\tc\t0\t10\t>1\tx\ty\tz",
       {"W", long_field, "0", "c", "0", "10", ">1", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(fields_of(c.line), c.fields) << c.line;
}

TEST(GfaFields, TellsTheVersionsRecordsAndHeaders) {
  for (const char type : std::string("HSLPWCJ")) EXPECT_TRUE(is_record_type(type)) << type;
  for (const char type : std::string("EFGOU")) EXPECT_TRUE(is_gfa2_record_type(type)) << type;
  for (const char type : std::string("#xs ")) {
    EXPECT_FALSE(is_record_type(type) || is_gfa2_record_type(type)) << type;
  }
  EXPECT_TRUE(is_gfa2_segment(split_fields("S\t1\t4\tACGT")));
  EXPECT_TRUE(is_gfa2_segment(split_fields("S\t1\t4\t*")));
  EXPECT_FALSE(is_gfa2_segment(split_fields("S\t1\tACGT\tLN:i:4")));
  EXPECT_FALSE(is_gfa2_segment(split_fields("S\t1\t4")));

  std::string_view version;
  EXPECT_FALSE(header_version("H\tXX:Z:1", version));
  ASSERT_TRUE(header_version("H\tVN:Z:1.0\tVN:Z:2.0", version));
  EXPECT_EQ(version, "2.0");  // the last one holds
  for (const char* readable : {"", "1", "1.0", "1.2"}) EXPECT_TRUE(readable_version(readable));
  for (const char* other : {"2", "2.0", "x", "01x", "1x.0"}) EXPECT_FALSE(readable_version(other));
}

TEST(GfaFields, BluntLinkOverlaps) {
  for (const char* blunt : {"", "*", "0M", "0M0I", "00M", "0=0X"}) {
    EXPECT_TRUE(blunt_link_overlap(blunt)) << blunt;
  }
  for (const char* other : {"1M", "0", "M", "0M1D", "0Q", "**", "0M "}) {
    EXPECT_FALSE(blunt_link_overlap(other)) << other;
  }
}

}  // namespace
}  // namespace loomwise
