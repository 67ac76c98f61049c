#include "io/line_reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "index_support.hpp"
#include "io/gzip_decoder.hpp"
#include "io/input_file.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

using Lines = std::vector<std::string>;

LineReaderOptions with_thread(bool background) {
  LineReaderOptions options;
  options.background = background;
  return options;
}

// The lines of a file as read() gives them, checked against next(), next_piece() and
// next_lines() (with next_piece() for the lines that do not end in their block) on readers of
// their own: all four ways must agree.
Lines read_all(const std::filesystem::path& path, LineReaderOptions options = {}) {
  Lines lines;
  {
    LineReader reader(path, options);
    std::string line;
    while (reader.read(line)) lines.push_back(line);
    EXPECT_TRUE(line.empty());
  }
  Lines viewed;
  {
    LineReader reader(path, options);
    std::string_view line;
    while (reader.next(line)) viewed.emplace_back(line);
  }
  EXPECT_EQ(viewed, lines);
  Lines pieced;
  {
    LineReader reader(path, options);
    std::string_view piece;
    bool complete = false;
    std::string line;
    while (reader.next_piece(piece, complete)) {
      line.append(piece);
      if (complete) {
        pieced.push_back(line);
        line.clear();
      }
    }
    EXPECT_TRUE(line.empty()) << "a line was left unfinished";
  }
  EXPECT_EQ(pieced, lines);
  Lines lent;
  {
    LineReader reader(path, options);
    std::string line;
    bool between_lines = true;
    while (true) {
      std::string_view block_lines;
      // The caller's own reading has its next block whenever it asks.
      if (!options.background) {
        EXPECT_TRUE(reader.next_block_ready());
      }
      if (between_lines) {
        if (!reader.next_lines(block_lines)) break;
        for (std::size_t at = 0; at < block_lines.size();) {
          const std::size_t feed = block_lines.find('\n', at);
          EXPECT_NE(feed, block_lines.npos) << "lines lent without their line feed";
          if (feed == block_lines.npos) break;
          lent.emplace_back(block_lines.substr(at, feed - at));
          at = feed + 1;
        }
        if (!block_lines.empty()) continue;
      }
      std::string_view piece;
      bool complete = false;
      if (!reader.next_piece(piece, complete)) break;
      line.append(piece);
      between_lines = complete;
      if (complete) {
        lent.push_back(line);
        line.clear();
      }
    }
    EXPECT_TRUE(line.empty()) << "a line was left unfinished";
  }
  EXPECT_EQ(lent, lines);
  return lines;
}

// Reads to the end or to the first error; returns the error's text, empty at a clean end.
std::string read_until_error(const std::filesystem::path& path, Lines& lines,
                             LineReaderOptions options = {}) {
  lines.clear();
  try {
    LineReader reader(path, options);
    std::string line;
    while (reader.read(line)) lines.push_back(line);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

std::string open_error(const std::filesystem::path& path, LineReaderOptions options = {}) {
  try {
    LineReader reader(path, options);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "opened";
}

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
      {"nul_is_data",
       std::string(">x\nACGT\0TTTT\nACGT\n", 18),
       {">x", std::string("ACGT\0TTTT", 9), "ACGT"}},
      {"nul_only", std::string("\0\n\0", 3), {std::string(1, '\0'), std::string(1, '\0')}},
  };
  test::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = dir / (std::string(c.name) + ".gz");  // a gzip name does not matter
    test::write_file(plain, c.bytes);
    LineReader probe(plain);
    EXPECT_EQ(probe.compression(), Compression::plain);

    const auto gz = dir / (std::string(c.name) + ".txt");  // neither does a plain name
    test::write_gzip(gz, c.bytes);
    EXPECT_EQ(LineReader(gz).compression(), Compression::gzip);

    const auto bgzf = dir / (std::string(c.name) + ".bgz");
    test::write_gzip(bgzf, c.bytes, 1);
    for (const bool background : {false, true}) {
      SCOPED_TRACE(background ? "background" : "caller's thread");
      EXPECT_EQ(read_all(plain, with_thread(background)), c.lines);
      EXPECT_EQ(read_all(gz, with_thread(background)), c.lines);
      EXPECT_EQ(read_all(bgzf, with_thread(background)), c.lines);
    }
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

// Lines longer than a block, and lines that straddle block boundaries, arrive whole from
// read() and next() and in several pieces from next_piece(), whichever thread reads.
TEST(LineReader, LinesCrossingBlocksArriveWhole) {
  test::ScratchDir dir;
  const std::string huge = test::random_bases((3u << 20) + 17, 3);
  std::string text = huge + "\n";
  Lines expected{huge};
  for (int i = 0; text.size() < (5u << 20); ++i) {
    expected.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'a'));
    text += expected.back() + "\n";
  }
  text += "tail without a line feed";
  expected.push_back("tail without a line feed");
  test::write_file(dir / "blocks.txt", text);
  test::write_gzip(dir / "blocks.gz", text, 1u << 16);
  for (const bool background : {false, true}) {
    EXPECT_EQ(read_all(dir / "blocks.txt", with_thread(background)), expected);
    EXPECT_EQ(read_all(dir / "blocks.gz", with_thread(background)), expected);
    LineReader reader(dir / "blocks.gz", with_thread(background));
    std::string_view piece;
    bool complete = false;
    std::size_t pieces = 0;
    std::size_t length = 0;
    do {
      ASSERT_TRUE(reader.next_piece(piece, complete));
      ++pieces;
      length += piece.size();
    } while (!complete);
    EXPECT_EQ(length, huge.size());
    EXPECT_GE(pieces, 3u) << "a 3 MiB line is not held in one piece";
  }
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
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  LineReaderOptions pipe;
  pipe.allow_pipe = true;
  struct Case {
    std::filesystem::path path;
    LineReaderOptions options;
    const char* error;
  };
  const Case cases[] = {
      {dir.path(), {}, "input is a directory"},
      {dir.path(), pipe, "input is a directory"},
      // Refused from its kind alone: opening a pipe without a writer would block.
      {dir / "fifo", {}, "input is not a regular file"},
      {"/dev/null", pipe, "input is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(open_error(c.path, c.options), c.error);
  }
}

// Compressions that are not read are named instead of being read as text; bytes that only
// resemble their magic are text.
TEST(LineReader, OtherCompressionsAreRefusedByName) {
  test::ScratchDir dir;
  struct Case {
    std::string bytes;
    const char* error;  // nullptr: read as plain text
  };
  const Case cases[] = {
      {std::string("\xFD"
                   "7zXZ\0\0\x04\xE6\xD6\xB4\x46",
                   12),
       "xz-compressed input is not supported"},
      {"BZh91AY&SY\x12\x34", "bzip2-compressed input is not supported"},
      {"\x28\xB5\x2F\xFD\x04\x58", "zstd-compressed input is not supported"},
      {std::string("\xFD"
                   "7zXZ",
                   5),
       nullptr},
      {"BZh", nullptr},
      {"BZhx\n", nullptr},
      {"\x28\xB5\x2F", nullptr},
  };
  for (const Case& c : cases) {
    test::write_file(dir / "input", c.bytes);
    if (c.error != nullptr) {
      EXPECT_EQ(open_error(dir / "input"), c.error);
    } else {
      EXPECT_EQ(LineReader(dir / "input").compression(), Compression::plain);
    }
  }
}

// Damage anywhere in gzip data is an error after the lines before it, never an early end; the
// intact members before the damage are delivered in full.
TEST(LineReader, DamagedGzipIsAnErrorNeverAnEnd) {
  test::ScratchDir dir;
  std::string first_part;
  std::string second_part;
  Lines expected;
  for (int i = 0; i < 40000; ++i) {
    expected.push_back("line" + std::to_string(i));
    (i < 20000 ? first_part : second_part) += expected.back() + "\n";
  }
  test::write_gzip(dir / "one.gz", first_part);
  const std::string first = test::read_file(dir / "one.gz");
  test::write_gzip(dir / "two.gz", second_part);
  const std::string second = test::read_file(dir / "two.gz");
  const std::string both = first + second;
  const auto flip = [](std::string bytes, std::size_t at, int mask = 0x01) {
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t intact;  // lines that must come before the error
  };
  const Case cases[] = {
      {"header CRC flag without its CRC", flip(both, 3, 0x02), 0},
      {"reserved header flag", flip(both, 3, 0x20), 0},
      {"body", flip(both, first.size() / 2), 0},
      {"first member's CRC", flip(both, first.size() - 8), 0},
      {"first member's length", flip(both, first.size() - 2), 0},
      {"second member's magic", flip(both, first.size() + 1), 20000},
      {"second member's method", flip(both, first.size() + 2), 20000},
      {"last member's CRC", flip(both, both.size() - 6), 20000},
      {"last member's length", flip(both, both.size() - 3), 20000},
      {"garbage between members", first + "garbage" + second, 20000},
      {"garbage after the last member", both + "garbage", 40000},
      {"a lone byte after the last member", both + "\x1f", 40000},
      {"cut in the trailer", both.substr(0, both.size() - 3), 20000},
      {"cut in the body", both.substr(0, first.size() + second.size() / 2), 20000},
      // Zero padding is ignored only up to the end, as gzip does.
      {"zeros then garbage after the last member", both + std::string(9, '\0') + "x", 40000},
      {"zeros then a member", first + std::string(9, '\0') + second, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "damaged.gz";
    test::write_file(path, c.bytes);
    for (const bool background : {false, true}) {
      Lines lines;
      const std::string error = read_until_error(path, lines, with_thread(background));
      EXPECT_EQ(error.rfind(path.string() + ": ", 0), 0u) << error;
      ASSERT_GE(lines.size(), c.intact);
      EXPECT_TRUE(
          std::equal(lines.begin(), lines.begin() + static_cast<long>(c.intact), expected.begin()));
    }
  }
}

// Zero bytes after the last member (tapes and some writers pad files with them) are ignored, as
// gzip ignores them: any number, also more than one read's worth.
TEST(LineReader, ZeroPaddingAfterTheLastGzipMemberIsIgnored) {
  test::ScratchDir dir;
  Lines expected;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    expected.push_back("line" + std::to_string(i));
    text += expected.back() + "\n";
  }
  test::write_gzip(dir / "text.gz", text, 1000);
  const std::string gzip = test::read_file(dir / "text.gz");
  for (const std::size_t zeros : {std::size_t{1}, std::size_t{512}, std::size_t{3} << 20}) {
    SCOPED_TRACE(zeros);
    test::write_file(dir / "padded.gz", gzip + std::string(zeros, '\0'));
    for (const bool background : {false, true}) {
      Lines lines;
      EXPECT_EQ(read_until_error(dir / "padded.gz", lines, with_thread(background)), "");
      EXPECT_EQ(lines, expected);
    }
  }
}

// The members of a BGZF file, as offsets: each one's size is in its header.
std::vector<std::size_t> bgzf_members(const std::string& bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 18 <= bytes.size();) {
    starts.push_back(at);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    at += (byte(16) | (byte(17) << 8)) + 1u;
  }
  return starts;
}

// BGZF members the fuzz harness made: the inflater fails on the first one with an input count
// that does not agree with where it stopped.
const std::string kInflaterMiscounts(
    "\037\213\010\004\000\000\000\000\000\377\006\000BC\002\0009\000\013\3464\344ttv\017"
    "\341\012\347,\0062\2239\0158\015\015<\022\363>\203\334\367\037\020\310\007\000^\256"
    "\036\021(\000\000\000\037\213\010\004\000\000\000\000\000\377\006\000BC\002\0007\000"
    "\2631\344\012\347,\346\254\340L\004\212@\371&@~\"\204\017\000\377\226\030:(\000\000"
    "\000\037\213\010\004\000\000\000\000\000\377\006\000BC\002\000C\000\343\012\347,\341"
    "4\345L\3464\3404\26401137P\011earlyg\0111+,iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii2110+7,"
    "36",
    196);

// A BGZF file is inflated several members at once, and gives what one thread gives: the same
// lines, and a fault in the same place with the same reason, whatever is wrong where, in members
// that fill the reader's blocks unevenly (large) or by many to a block (small).
TEST(LineReaderThreads, BgzfGivesTheLinesAndFaultsOfOneThread) {
  test::ScratchDir dir;
  Lines expected;
  std::string text;
  for (int i = 0; i < 150000; ++i) {
    expected.push_back("line" + std::to_string(i * 7919));
    text += expected.back() + "\n";
  }
  test::write_gzip(dir / "plain.gz", "a plain member after BGZF ones\n");
  const std::string plain_member = test::read_file(dir / "plain.gz");
  for (const std::size_t block : {std::size_t{0}, std::size_t{997}}) {
    ASSERT_TRUE(test::write_bgzf_file(dir / "whole.gz", text, block, false));
    const std::string whole = test::read_file(dir / "whole.gz");
    const std::vector<std::size_t> members = bgzf_members(whole);
    ASSERT_GT(members.size(), 10u);
    ASSERT_EQ(members.back() + 28, whole.size());  // the empty member that marks the end
    const std::size_t mid = members[members.size() / 2];
    const std::size_t after = members[members.size() / 2 + 1];
    const auto flip = [&](std::size_t at, int mask = 0x01) {
      std::string bytes = whole;
      bytes[at] = static_cast<char>(bytes[at] ^ mask);
      return bytes;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"intact", whole},
        {"body", flip(mid + 30)},
        {"CRC", flip(after - 8)},
        {"text size", flip(after - 2)},
        {"text size past a member's most", flip(after - 2, 0x10)},
        {"member size", flip(mid + 16)},
        {"member size too small", flip(mid + 17, 0xFF)},
        {"reserved header flag", flip(mid + 3, 0x20)},
        {"a name in the header", flip(mid + 3, 0x08)},
        {"the BC subfield's name", flip(mid + 13)},
        {"cut in a member", whole.substr(0, mid + 40)},
        {"cut in a header", whole.substr(0, mid + 14)},
        {"cut between members", whole.substr(0, after)},
        {"no end member", whole.substr(0, members.back())},
        {"garbage between members", whole.substr(0, mid) + "garbage" + whole.substr(mid)},
        {"zeros after the end", whole + std::string(70000, '\0')},
        {"zeros then garbage", whole + std::string(9, '\0') + "x"},
        {"a plain gzip member after", whole + plain_member},
        {"members on which the inflater miscounts its input", kInflaterMiscounts},
    };
    for (const auto& [name, bytes] : cases) {
      SCOPED_TRACE(std::string(name) + (block == 0 ? ", large members" : ", small members"));
      if (block != 0 && bytes == kInflaterMiscounts) continue;  // once is enough
      const auto path = dir / "case.gz";
      test::write_file(path, bytes);
      Lines serial;
      const std::string serial_error = read_until_error(path, serial, with_thread(false));
      if (bytes == whole) {
        EXPECT_EQ(serial_error, "");
        EXPECT_EQ(serial, expected);
      }
      for (const unsigned threads : {2u, 3u, 8u}) {
        for (const bool background : {false, true}) {
          LineReaderOptions options = with_thread(background);
          options.inflate_threads = threads;
          Lines lines;
          EXPECT_EQ(read_until_error(path, lines, options), serial_error);
          EXPECT_EQ(lines, serial) << threads << " threads";
        }
      }
    }
  }
}

// The reading by members is taken for BGZF alone, and kept up to the first member that is not
// sound, where the serial reading takes over.
TEST(LineReaderThreads, BgzfIsInflatedByMembersUpToTheFirstUnsoundOne) {
  test::ScratchDir dir;
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "line" + std::to_string(i) + "\n";
  ASSERT_TRUE(test::write_bgzf_file(dir / "bgzf.gz", text, 0, false));
  std::string damaged = test::read_file(dir / "bgzf.gz");
  const std::size_t last = bgzf_members(damaged).back();
  damaged[last - 8] = static_cast<char>(damaged[last - 8] ^ 1);  // the last text member's CRC
  test::write_file(dir / "damaged.gz", damaged);
  test::write_gzip(dir / "members.gz", text, 65280);  // members without their sizes
  struct Case {
    const char* file;
    unsigned threads;
    bool by_members_first;
    bool by_members_last;
  };
  const Case cases[] = {
      {"bgzf.gz", 4, true, true},
      {"bgzf.gz", 1, false, false},
      {"damaged.gz", 4, true, false},
      {"members.gz", 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " on " + std::to_string(c.threads));
    InputFile input(dir / c.file, false);
    ASSERT_EQ(input.probe(), Magic::gzip);
    GzipDecoder decoder(input, c.threads);
    std::string out(text.size() + 1, '\0');
    std::size_t size = decoder.inflate(out.data(), 1000, nullptr);
    EXPECT_EQ(decoder.by_members(), c.by_members_first);
    try {
      while (const std::size_t got = decoder.inflate(out.data() + size, out.size() - size, nullptr))
        size += got;
      EXPECT_EQ(out.substr(0, size), text);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(c.file), "damaged.gz") << e.what();
      EXPECT_EQ(e.what(), (dir / c.file).string() + ": incorrect data check");
    }
    EXPECT_EQ(decoder.by_members(), c.by_members_last);
  }
}

// A read error on a plain file is an error, not the end of the input.
TEST(LineReader, ReadErrorsAreErrors) {
  // This file is a regular file whose first page cannot be read.
  if (!std::filesystem::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
  for (const bool background : {false, true}) {
    const std::string error = open_error("/proc/self/mem", with_thread(background));
    EXPECT_EQ(error.rfind("cannot read input: ", 0), 0u) << error;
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

// A named pipe is read once, from the same descriptor that was probed, gzip or not.
TEST(LineReaderThreads, NamedPipesAreReadWhenAllowed) {
  test::ScratchDir dir;
  std::string text;
  Lines expected;
  for (int i = 0; i < 30000; ++i) {
    expected.push_back("S\t" + std::to_string(i) + "\tACGT");
    text += expected.back() + "\n";
  }
  test::write_gzip(dir / "text.gz", text, 5000);
  const std::string gzip = test::read_file(dir / "text.gz");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const bool background : {false, true}) {
    for (const std::string* bytes : {static_cast<const std::string*>(&text), &gzip}) {
      test::PipeWriter writer(dir / "fifo", *bytes);
      LineReaderOptions options = with_thread(background);
      options.allow_pipe = true;
      LineReader reader(dir / "fifo", options);
      EXPECT_EQ(reader.compression(), bytes == &gzip ? Compression::gzip : Compression::plain);
      Lines lines;
      std::string line;
      while (reader.read(line)) lines.push_back(line);
      EXPECT_EQ(lines, expected);
    }
  }
}

// Opening a named pipe never blocks: the reader waits for its writer, and for a silent writer's
// next bytes, in slices, calling the wait hook on the caller's thread after each; what the hook
// throws ends the wait.
TEST(LineReaderThreads, WaitingForAPipeCallsTheWaitHook) {
  struct Interrupted {};
  test::ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const bool background : {false, true}) {
    for (const bool require_text : {false, true}) {
      SCOPED_TRACE(std::to_string(background) + std::to_string(require_text));
      int waits = 0;
      LineReaderOptions options = with_thread(background);
      options.allow_pipe = true;
      options.require_text = require_text;
      options.wait = [&] {
        if (++waits == 3) throw Interrupted{};
      };
      // No writer at all: the constructor waits for the first bytes.
      EXPECT_THROW(LineReader(dir / "fifo", options), Interrupted);
      EXPECT_EQ(waits, 3);
      // A writer that gives one line and falls silent: the line comes, then the wait.
      waits = 0;
      test::PipeWriter writer(dir / "fifo", "first\nsec", true);
      LineReader reader(dir / "fifo", options);
      std::string line;
      ASSERT_TRUE(reader.read(line));
      EXPECT_EQ(line, "first");
      EXPECT_THROW(reader.read(line), Interrupted);
      EXPECT_EQ(waits, 3);
    }
  }
}

// Destroying a reader whose thread is still reading stops and joins it: in mid-file, where it
// reads no further than the ring it had filled, and on a pipe whose writer has gone silent
// without closing it, where it must not wait for the writer (which lets go of the pipe only
// after the reader is gone: a destruction that waited would never end).
TEST(LineReaderThreads, DestructionStopsTheReadingThreadPromptly) {
  test::ScratchDir dir;
  // About 6 MB compressed: far more than the ring's 4 MiB of text and one read ahead.
  const std::string text = test::random_bases(20u << 20, 11);
  std::string lines_text;
  for (std::size_t at = 0; at < text.size(); at += 80) lines_text += text.substr(at, 80) + "\n";
  test::write_gzip(dir / "big.gz", lines_text);
  const std::uint64_t file_bytes = std::filesystem::file_size(dir / "big.gz");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (int round = 0; round < 3; ++round) {
    std::atomic<std::uint64_t> bytes_read{0};
    LineReaderOptions options = with_thread(true);
    options.bytes_read = &bytes_read;
    LineReader reader(dir / "big.gz", options);
    std::string line;
    ASSERT_TRUE(reader.read(line));
    EXPECT_EQ(line, text.substr(0, 80));
    LineReader moved(std::move(reader));  // the thread keeps its state through a move
    ASSERT_TRUE(moved.read(line));
    EXPECT_EQ(line, text.substr(80, 80));
    { LineReader gone(std::move(moved)); }
    // The thread stopped with its ring full, far from the file's end.
    EXPECT_LT(bytes_read.load(), file_bytes / 2);
  }
  {
    test::PipeWriter writer(dir / "fifo", "first\nsecond\n", true);
    LineReaderOptions options = with_thread(true);
    options.allow_pipe = true;
    auto reader = std::make_unique<LineReader>(dir / "fifo", options);
    std::string line;
    ASSERT_TRUE(reader->read(line));
    EXPECT_EQ(line, "first");
    reader.reset();
  }
}

}  // namespace
}  // namespace loomwise
