#include "io/line_reader.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace loomwise {
namespace {

std::vector<std::string> read_all(const std::filesystem::path& path) {
  LineReader reader(path);
  std::vector<std::string> lines;
  std::string line;
  while (reader.read(line)) lines.push_back(line);
  EXPECT_TRUE(line.empty());
  return lines;
}

using Lines = std::vector<std::string>;

// Every text case is read plain, as one gzip member and as many small gzip members (BGZF).
TEST(LineReader, SplitsLinesTheSameWayPlainAndCompressed) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one_byte_1f", "\x1f", {"\x1f"}},
      {"final_newline", "A\nB\n", {"A", "B"}},
      {"no_final_newline", "A\nB", {"A", "B"}},
      {"blank_inside", "A\n\nB\n", {"A", "", "B"}},
      {"crlf_kept", "A\r\nB\r\n", {"A\r", "B\r"}},
      {"only_newline", "\n", {""}},
  };
  test::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = dir / (std::string(c.name) + ".gz");  // a gzip name does not matter
    test::write_file(plain, c.bytes);
    LineReader probe(plain);
    EXPECT_EQ(probe.compression(), Compression::plain);
    EXPECT_EQ(read_all(plain), c.lines);

    const auto gz = dir / (std::string(c.name) + ".txt");  // neither does a plain name
    test::write_gzip(gz, c.bytes);
    EXPECT_EQ(LineReader(gz).compression(), Compression::gzip);
    EXPECT_EQ(read_all(gz), c.lines);

    const auto bgzf = dir / (std::string(c.name) + ".bgz");
    test::write_gzip(bgzf, c.bytes, 1);
    EXPECT_EQ(read_all(bgzf), c.lines);
  }
}

TEST(LineReader, LongLinesArriveWholeInOneRead) {
  test::ScratchDir dir;
  std::string longest = test::random_bases((1u << 20) + 12345, 7);
  std::string text = ">x\n" + longest + "\nshort\n" + longest.substr(0, 65535) + "\n" +
                     longest.substr(0, 65536) + "\n";
  for (std::size_t member : {std::size_t{0}, std::size_t{65280}}) {
    test::write_gzip(dir / "long.gz", text, member);
    EXPECT_EQ(read_all(dir / "long.gz"),
              (Lines{">x", longest, "short", longest.substr(0, 65535), longest.substr(0, 65536)}));
  }
  test::write_file(dir / "long.txt", text);
  EXPECT_EQ(read_all(dir / "long.txt").at(1), longest);
}

TEST(LineReader, TruncatedGzipDeliversLinesBeforeTheDamageThenThrows) {
  test::ScratchDir dir;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line" + std::to_string(i) + "\n";
  test::write_gzip(dir / "whole.gz", text);
  const std::string whole = test::read_file(dir / "whole.gz");
  test::write_file(dir / "cut.gz", whole.substr(0, whole.size() / 2));

  LineReader reader(dir / "cut.gz");
  std::string line;
  std::size_t delivered = 0;
  std::string error;
  try {
    while (reader.read(line)) {
      // Lines are delivered in order and intact, except possibly the very last partial one.
      if (line != "line" + std::to_string(delivered)) break;
      ++delivered;
    }
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  if (error.empty()) {  // the partial last line came first; the next read must throw
    try {
      while (reader.read(line)) {
      }
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }
  EXPECT_GT(delivered, 1000u);
  EXPECT_LT(delivered, 20000u);
  const std::string suffix = "unexpected end of file";
  ASSERT_GE(error.size(), suffix.size()) << error;
  EXPECT_EQ(error.substr(error.size() - suffix.size()), suffix);
}

TEST(LineReader, OpeningFailures) {
  test::ScratchDir dir;
  try {
    LineReader reader(dir / "absent.fa");
    FAIL() << "opened a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot open input");
  }
}

TEST(LineReader, MovesTransferTheOpenFile) {
  test::ScratchDir dir;
  test::write_gzip(dir / "a.gz", "1\n2\n3\n");
  test::write_file(dir / "b.txt", "x\n");
  LineReader a(dir / "a.gz");
  std::string line;
  ASSERT_TRUE(a.read(line));
  LineReader moved(std::move(a));
  ASSERT_TRUE(moved.read(line));
  EXPECT_EQ(line, "2");
  LineReader b(dir / "b.txt");
  b = std::move(moved);
  EXPECT_EQ(b.compression(), Compression::gzip);
  ASSERT_TRUE(b.read(line));
  EXPECT_EQ(line, "3");
  EXPECT_FALSE(b.read(line));
}

}  // namespace
}  // namespace loomwise
