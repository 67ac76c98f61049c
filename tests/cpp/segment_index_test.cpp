#include "io/segment_index.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/spool.hpp"
#include "segment_index_support.hpp"

namespace loomwise {

namespace {

std::uint64_t numbered_size(const SegmentIndex& index) { return index.numbered_size(); }
std::size_t sparse_size(const SegmentIndex& index) { return SegmentIndexShape::sparse_size(index); }
std::uint64_t numbered_bytes(const SegmentIndex& index) {
  return SegmentIndexShape::numbered_bytes(index);
}

bool same(RecordRef a, RecordRef b) { return a.offset == b.offset && a.length == b.length; }

// A numeric name is digits only, above zero and within 64 bits. Leading zeros do not count, so
// "007" reads as 7, but names of zeros only are not numbers here.
TEST(SegmentIndex, NumericNames) {
  for (const char* name : {"", "0", "00", "-1", "+5", " 7", "7 ", "7a", "1e3",
                           "18446744073709551616", "99999999999999999999"}) {
    EXPECT_FALSE(SegmentIndex::numeric_name(name)) << '"' << name << '"';
  }
  EXPECT_EQ(SegmentIndex::numeric_name("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(SegmentIndex::numeric_name("007"), 7u);
  EXPECT_EQ(SegmentIndex::numeric_name("1"), 1u);
}

TEST(SegmentIndex, PackingRoundTripsAndRejectsLongRecords) {
  const RecordRef refs[] = {
      {0, 0}, {0, 1}, {1, 0}, {UINT64_MAX, 4294967295u}, {0x0102030405060708u, 0x0a0b0c0du}};
  for (const RecordRef ref : refs) {
    EXPECT_TRUE(same(SegmentIndex::unpack(SegmentIndex::pack(ref)), ref)) << ref.offset;
  }
  // Every byte of the two values differs, so the expected array fixes the layout: eight bytes of
  // offset, then four of length, both with the lowest byte first.
  const auto packed = SegmentIndex::pack({0x0102030405060708u, 0x0a0b0c0du});
  const SegmentIndex::Packed expected = {8, 7, 6, 5, 4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a};
  EXPECT_EQ(packed, expected);
  // Twelve zero bytes mark a slot without a record, and the reference {0, 0} packs to just that.
  // The index therefore has to tell such a record from an empty slot in another way.
  EXPECT_TRUE(SegmentIndex::missing(SegmentIndex::pack({0, 0})));
  EXPECT_FALSE(SegmentIndex::missing(SegmentIndex::pack({0, 1})));
  try {
    // 4294967296 is 2^32, one more than the four length bytes can hold. The exception is caught by
    // hand so that its text can be checked too.
    SegmentIndex::pack({0, 4294967296u});
    FAIL() << "no exception";
  } catch (const TempStoreError& e) {
    EXPECT_STREQ(e.what(), "TEMP_STORE temporary record too large");
  }
}

// Numeric names are the same name when their numbers are equal: "7", "07", "007" and "0007" share
// one entry, and the later reference {20, 5} is dropped.
TEST(SegmentIndex, InsertKeepsTheFirstReferenceOfAName) {
  SegmentIndex index;
  EXPECT_TRUE(index.insert("7", {10, 5}));
  EXPECT_FALSE(index.insert("007", {20, 5}));
  EXPECT_TRUE(index.contains("07"));
  EXPECT_TRUE(same(index.at("0007"), {10, 5}));

  EXPECT_TRUE(index.insert("x", {30, 1}));
  EXPECT_FALSE(index.insert("x", {40, 1}));
  EXPECT_TRUE(same(index.at("x"), {30, 1}));

  // Names of zeros only are names like any other, kept apart from each other.
  EXPECT_TRUE(index.insert("0", {50, 1}));
  EXPECT_TRUE(index.insert("00", {51, 1}));
  EXPECT_TRUE(same(index.at("00"), {51, 1}));
  // The four names are 7, x, 0 and 00; the refused duplicates are not counted.
  EXPECT_EQ(index.size(), 4u);

  EXPECT_FALSE(index.contains("8"));
  EXPECT_FALSE(index.contains("y"));
  for (const char* unknown : {"8", "y", "000"}) {
    try {
      index.at(unknown);
      FAIL() << unknown;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "unknown segment");
    }
  }
}

// An empty sequence at offset 0 packs to twelve zero bytes; the segment must still be known.
TEST(SegmentIndex, EmptyRecordAtOffsetZeroIsPresent) {
  SegmentIndex index;
  EXPECT_TRUE(index.insert("1", {0, 0}));
  EXPECT_TRUE(index.contains("1"));
  EXPECT_TRUE(same(index.at("1"), {0, 0}));
  EXPECT_FALSE(index.insert("01", {0, 0}));
  // The slot of 2 is all zeros before and after this insert, so the first insert has to count as
  // new although the bytes do not change.
  EXPECT_TRUE(index.insert("2", {0, 0}));
  EXPECT_TRUE(index.contains("2"));
}

TEST(SegmentIndex, DenseTableGrowsToTheLargestModestName) {
  SegmentIndex index;
  // The size counts slots from number 0 up, so an empty index has one slot and the largest number
  // n gives n + 1.
  EXPECT_EQ(numbered_size(index), 1u);
  EXPECT_TRUE(index.insert("1000000", {3, 4}));
  EXPECT_EQ(numbered_size(index), 1000001u);
  EXPECT_EQ(sparse_size(index), 0u);
  EXPECT_FALSE(index.contains("999999"));
  EXPECT_TRUE(index.contains("1000000"));
  // Slots that no name reached take no memory.
  EXPECT_LT(numbered_bytes(index), 1u << 20);
}

TEST(SegmentIndex, ConsecutiveNamesCostTwelveBytesEach) {
  SegmentIndex index;
  constexpr std::uint64_t kNames = 1u << 20;
  for (std::uint64_t n = 1; n <= kNames; ++n) {
    ASSERT_TRUE(index.insert(std::to_string(n), {n * 100, n % 200}));
  }
  EXPECT_EQ(numbered_size(index), kNames + 1);
  // The 2^20 names need 12 MiB for their records, and 1 MiB more is allowed for the rest.
  EXPECT_LT(numbered_bytes(index), kNames * 12 + (1u << 20));
  for (std::uint64_t n = 1; n <= kNames; n += 4099) {
    EXPECT_TRUE(same(index.at(std::to_string(n)), {n * 100, n % 200}));
  }
}

TEST(SegmentIndex, HugeNamesDoNotGrowTheTable) {
  SegmentIndex index;
  EXPECT_TRUE(index.insert("18446744073709551615", {1, 2}));
  EXPECT_TRUE(index.insert("4000000000", {3, 4}));
  // Both numbers are too large for so small an index, so the table keeps its single slot and they
  // wait in the sparse map.
  EXPECT_EQ(numbered_size(index), 1u);
  EXPECT_EQ(sparse_size(index), 2u);
  EXPECT_FALSE(index.insert("0018446744073709551615", {9, 9}));
  EXPECT_TRUE(same(index.at("4000000000"), {3, 4}));
  EXPECT_TRUE(same(index.at("18446744073709551615"), {1, 2}));
  EXPECT_FALSE(index.contains("18446744073709551614"));
  // An empty record at offset 0 is as present in the sparse map as in the table.
  EXPECT_TRUE(index.insert("5000000000", {0, 0}));
  EXPECT_TRUE(index.contains("5000000000"));
}

// A number first kept aside joins the table once the table grows past it; every lookup and the
// duplicate test see it before and after.
TEST(SegmentIndex, SparseNamesMoveIntoTheTableWhenItGrows) {
  // dense_bound takes a count of names and gives the bound under which numbers go into the table;
  // it rises as names are added.
  const std::uint64_t bound = SegmentIndex::dense_bound(0);
  const std::string aside = std::to_string(bound + 60);
  SegmentIndex index;
  // The number set aside has the all-zero record, so its move into the table must carry over that
  // it is present, not just its bytes.
  EXPECT_TRUE(index.insert(aside, {0, 0}));
  EXPECT_EQ(sparse_size(index), 1u);
  for (int i = 1; i <= 30; ++i) ASSERT_TRUE(index.insert(std::to_string(i), {100u + i, 1}));
  const std::string later = std::to_string(bound + 100);  // below the bound by now
  // The test rests on this: with the 31 names held so far, the bound must have passed the next
  // number.
  ASSERT_LT(bound + 100, SegmentIndex::dense_bound(31));
  // This insert grows the table to bound + 101 slots, which covers bound + 60, so the number set
  // aside moves in and the sparse map empties.
  EXPECT_TRUE(index.insert(later, {7, 7}));
  EXPECT_EQ(numbered_size(index), bound + 101);
  EXPECT_EQ(sparse_size(index), 0u);
  EXPECT_TRUE(index.contains(aside));
  EXPECT_TRUE(same(index.at(aside), {0, 0}));
  EXPECT_FALSE(index.insert("0" + aside, {1, 1}));
  EXPECT_TRUE(same(index.at("30"), {130, 1}));
  EXPECT_EQ(index.size(), 32u);
}

TEST(SegmentIndex, RejectsLongRecordsWithoutChange) {
  SegmentIndex index;
  // The record is refused before anything changes: 5 stays unknown, the table keeps its one slot,
  // and the same name can still be inserted with the longest length allowed.
  EXPECT_THROW(index.insert("5", {0, 4294967296u}), std::runtime_error);
  EXPECT_FALSE(index.contains("5"));
  EXPECT_EQ(numbered_size(index), 1u);
  EXPECT_TRUE(index.insert("5", {0, 4294967295u}));
  // The duplicate test comes first: a duplicate is refused, not rejected as too long.
  EXPECT_FALSE(index.insert("5", {0, 4294967296u}));
}

// Names of a prefix and a number are kept per prefix, everything else by hash; every name is
// its own name (s7, s07 and s007 are three), whichever home it has.
TEST(SegmentIndex, PrefixedNamesAreNamesLikeAnyOther) {
  SegmentIndex index;
  // The number is the run of digits at the end, without a leading zero and within 64 bits:
  // "chr1_17" splits into "chr1_" and 17, "1a2" into "1a" and 2.
  const std::vector<std::string> prefixed = {"s7", "s8", "chr1_17", "chr1_18446744073709551615",
                                             "x#1", "1a2"};
  // None of these splits so: a leading zero, a lone zero, no digits at the end, or a number past
  // 64 bits. Were "s07" stored as prefix "s" and number 7, it would merge with "s7".
  const std::vector<std::string> hashed = {"s07", "s007", "s0", "chr1_", "7s", "s",
                                           "chr1_18446744073709551616", "s7 "};
  std::uint64_t offset = 1;
  for (const auto* names : {&prefixed, &hashed}) {
    for (const std::string& name : *names) ASSERT_TRUE(index.insert(name, {offset++, 1})) << name;
  }
  EXPECT_EQ(SegmentIndexShape::prefixed_count(index), prefixed.size());
  EXPECT_EQ(SegmentIndexShape::hashed_count(index), hashed.size());
  // Offsets ran on through both lists, 1 to 6 and then 7 to 14, so the same walk from 1 again
  // expects each name's own reference.
  offset = 1;
  for (const auto* names : {&prefixed, &hashed}) {
    for (const std::string& name : *names) {
      EXPECT_TRUE(same(index.at(name), {offset++, 1})) << name;
      EXPECT_FALSE(index.insert(name, {99, 9})) << name;
    }
  }
  for (const char* absent : {"s9", "s70", "chr1_1", "chr2_17", "x#2", "s08", "7"}) {
    EXPECT_FALSE(index.contains(absent)) << absent;
  }
  EXPECT_EQ(index.size(), prefixed.size() + hashed.size());
}

// Past the limit of prefixes, new prefixes' names are hashed; the earlier ones keep their tables.
TEST(SegmentIndex, PrefixesBeyondTheLimitAreHashed) {
  SegmentIndex index;
  // Three prefixes above the limit with three names each leave nine names for the hash table.
  const std::size_t prefixes = SegmentIndex::kMaxPrefixes + 3;
  for (std::size_t p = 0; p < prefixes; ++p) {
    for (std::uint64_t n = 1; n <= 3; ++n) {
      ASSERT_TRUE(index.insert("p" + std::to_string(p) + "_" + std::to_string(n), {p * 10 + n, 1}));
    }
  }
  EXPECT_EQ(SegmentIndexShape::prefixed_count(index), SegmentIndex::kMaxPrefixes * 3);
  EXPECT_EQ(SegmentIndexShape::hashed_count(index), 9u);
  for (std::size_t p = 0; p < prefixes; ++p) {
    const std::string prefix = "p" + std::to_string(p) + "_";
    EXPECT_TRUE(same(index.at(prefix + "2"), {p * 10 + 2, 1})) << p;
    // A missing number must stay unknown whether its prefix has a table or its names are hashed.
    EXPECT_FALSE(index.contains(prefix + "4")) << p;
    EXPECT_FALSE(index.insert(prefix + "3", {0, 0})) << p;
  }
}

}  // namespace
}  // namespace loomwise

namespace loomwise {
namespace {

// Every kind of name is found from its reference in one pass, as name_of finds it one at a time;
// a reference no segment holds gets an empty name, and one asked for twice gets it twice.
TEST(SegmentIndex, NamesOfManyReferencesAtOnce) {
  SegmentIndex index;
  const std::vector<std::pair<std::string, RecordRef>> entries = {
      {"7", {10, 5}}, {"5000000000", {20, 3}}, {"s8", {30, 2}}, {"chr1_17", {40, 1}},
      {"x", {50, 4}}, {"0", {60, 6}}};
  for (const auto& [name, ref] : entries) ASSERT_TRUE(index.insert(name, ref));
  std::vector<RecordRef> refs;
  std::vector<std::string> expected;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    refs.push_back(it->second);
    expected.push_back(index.name_of(it->second));
    EXPECT_EQ(expected.back(), it->first);
  }
  refs.push_back({10, 5});
  expected.push_back("7");
  refs.push_back({10, 6});  // no segment has this length there
  expected.push_back("");
  EXPECT_EQ(index.names_of(refs), expected);
  EXPECT_TRUE(index.names_of({}).empty());
}

}  // namespace
}  // namespace loomwise
