#include "engine/spool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>

#include "test_support.hpp"

namespace loomwise {
namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(Spool, RecordsRoundTripBackToBack) {
  test::ScratchDir dir;
  Spool spool(dir.path());
  const RecordRef a = spool.append("ACGT");
  const RecordRef empty = spool.append("");
  const RecordRef b = spool.append(std::string("T\0G\nCA", 6));
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(empty.offset, 4u);
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(b.offset, a.offset + a.length);
  EXPECT_EQ(spool.size(), 10u);
  EXPECT_EQ(spool.read(b), std::string("T\0G\nCA", 6));
  EXPECT_EQ(spool.read(a), "ACGT");
  EXPECT_EQ(spool.read(empty), "");
  EXPECT_EQ(spool.read({10, 0}), "");
  EXPECT_EQ(test::read_file(spool.path()), std::string("ACGTT\0G\nCA", 10));
}

TEST(Spool, OutOfBoundsReferencesAreRefused) {
  test::ScratchDir dir;
  Spool spool(dir.path());
  spool.append("ACGTACGT");
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (RecordRef ref : {RecordRef{8, 1}, RecordRef{9, 0}, RecordRef{max, 1}, RecordRef{max - 2, 4},
                        RecordRef{4, max}, RecordRef{0, 9}}) {
    EXPECT_EQ(error_of([&] { spool.read(ref); }), "TEMP_STORE record is out of bounds")
        << ref.offset << "+" << ref.length;
  }
}

TEST(Spool, FileNameAndLifetime) {
  test::ScratchDir dir;
  std::filesystem::path first;
  {
    Spool a(dir.path());
    Spool b(dir.path());
    first = a.path();
    EXPECT_EQ(a.path().parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(a.path().filename().string(),
                                 std::regex("loomwiseAudit-[0-9a-f]{32}\\.tmp")));
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(std::filesystem::exists(a.path()));
    std::filesystem::remove(b.path());  // removed by someone else: destruction stays quiet
  }
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(dir.entries().empty());
}

TEST(Spool, UnavailableDirectories) {
  test::ScratchDir dir;
  test::write_file(dir / "plain.txt", "x");
  for (const auto& bad : {dir / "absent", dir / "plain.txt"}) {
    EXPECT_EQ(error_of([&] { Spool spool(bad); }),
              "TEMP_STORE directory is unavailable: " + bad.string());
  }
  EXPECT_EQ(dir.entries().size(), 1u);
}

}  // namespace
}  // namespace loomwise
