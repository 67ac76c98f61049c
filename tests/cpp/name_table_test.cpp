#include "io/name_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace loomwise {
namespace {

// Names alike as real graphs name segments, and awkward ones: each kept apart from the others,
// through every growth of the table, and each found with its own reference.
TEST(NameTable, KeepsEveryNameApartThroughGrowth) {
  std::vector<std::string> names = {"", std::string("a\0b", 3), std::string("a\0c", 3), "a",
                                    "ab", "abcdefgh", "abcdefghi", std::string(70000, 'x'),
                                    std::string(70000, 'x') + "y"};
  for (int i = 1; i <= 200000; ++i) {
    names.push_back("s" + std::to_string(i));
    names.push_back("chr1_" + std::to_string(i));
  }
  NameTable table;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(table.insert(names[i], RecordRef{i * 7, i % 300})) << i;
  }
  EXPECT_EQ(table.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto ref = table.find(names[i]);
    ASSERT_TRUE(ref) << i;
    EXPECT_EQ(ref->offset, i * 7);
    EXPECT_EQ(ref->length, i % 300);
  }
  // A repeat changes nothing.
  const RecordRef first = *table.find("s17");
  EXPECT_FALSE(table.insert("s17", RecordRef{1, 1}));
  EXPECT_FALSE(table.insert("", RecordRef{1, 1}));
  EXPECT_EQ(table.find("s17")->offset, first.offset);
  EXPECT_EQ(table.find("")->offset, 0u);
  EXPECT_EQ(table.size(), names.size());
  for (const std::string& absent :
       {std::string("s0"), std::string("s200001"), std::string("chr1_"), std::string("a\0", 2),
        std::string(69999, 'x'), std::string("abcdefg")}) {
    EXPECT_FALSE(table.contains(absent)) << absent.size();
    EXPECT_FALSE(table.find(absent));
  }
}

TEST(NameTable, EmptyTableFindsNothing) {
  const NameTable table;
  EXPECT_FALSE(table.contains(""));
  EXPECT_FALSE(table.find("x"));
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace loomwise
