/*
 * Indexes FASTA files, plain or gzip, and checks the sequence lengths by identifier, the
 * compression of each source and the problems reported. Most tests build source specifications
 * from fixtures or scratch files, pass them to one index_sources call and compare the whole
 * result. A source that cannot be read becomes a diagnostic and the other sources are still
 * indexed, whereas stream_fasta hands records to a callback and throws on bad input. Exceptions
 * from the cancel poll or from the record callback pass through to the caller.
 */
#include "io/source_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "io/fasta.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

namespace fs = std::filesystem;
using Lengths = std::map<std::string, std::uint64_t>;
using Texts = std::vector<std::string>;

// Keeps the order of the index, so comparisons against this list check the order of the problems
// as well as their text.
Texts describe_all(const SourceIndex& index) {
  Texts out;
  for (const Diagnostic& d : index.diagnostics) out.push_back(test::describe(d, true));
  return out;
}

// With the defaults a record keeps the name in its header; the last three fields matter only in
// the modes that use them.
SourceSpec source_of(const fs::path& path, SourceMode mode = SourceMode::none,
                     std::string sample = "", std::string haplotype = "", std::string prefix = "") {
  SourceSpec s;
  s.path = path;
  s.mode = mode;
  s.sample = std::move(sample);
  s.haplotype = std::move(haplotype);
  s.prefix = std::move(prefix);
  return s;
}

SourceSpec fixture(const char* name, SourceMode mode = SourceMode::none, std::string sample = "",
                   std::string haplotype = "", std::string prefix = "") {
  return source_of(test::fixture(std::string("fasta/") + name), mode, std::move(sample),
                   std::move(haplotype), std::move(prefix));
}

// `compressions` has one entry per source, in source order, and it is empty for a file that could
// not be opened. `lengths` is keyed by the identifier after the naming mode has been applied, over
// all sources together.
struct Case {
  const char* name;
  std::vector<SourceSpec> sources;
  Lengths lengths;
  Texts compressions;
  Texts diagnostics;
};

// The start of an expected description; the cases append the file, the identifier and, for a bad
// byte, its position and symbol.
const char* const kNucleotide = "source|INVALID_SOURCE_NUCLEOTIDE|invalid source nucleotide";
const char* const kDuplicate = "source|DUPLICATE_SEQUENCE_IDENTIFIER|duplicate sequence identifier";

TEST(SourceIndex, FixturesGiveTheirLengthsAndDiagnostics) {
  // The first record of an identifier wins across files too. Alone, duplicate.fa gives chr1 a
  // length of 4 and one report; after chr1.fa, chr1 keeps 10 and both records of duplicate.fa are
  // reported, hence two equal lines. A bad byte is reported but still counted in the length.
  const Case cases[] = {
      {"blank lines only",
       {fixture("blank_only.fa")},
       {},
       {"plain"},
       {"source|INVALID_FASTA|empty FASTA|blank_only.fa"}},
      {"header description is ignored",
       {fixture("description.fa")},
       {{"chr1", 6}, {"chr2", 2}},
       {"plain"},
       {}},
      {"bare header keeps the records before it",
       {fixture("bare_header.fa")},
       {{"a", 2}},
       {"plain"},
       {"source|INVALID_FASTA|invalid FASTA header|bare_header.fa"}},
      {"sequence before the first header",
       {fixture("sequence_first.fa")},
       {},
       {"plain"},
       {"source|INVALID_FASTA|sequence precedes first FASTA header|sequence_first.fa"}},
      {"lower case and ambiguity codes", {fixture("lowercase.fa")}, {{"low", 15}}, {"plain"}, {}},
      {"a space is reported and counted",
       {fixture("space.fa")},
       {{"sp", 5}},
       {"plain"},
       {std::string(kNucleotide) + "|space.fa|id=sp|pos=3|sym=' '"}},
      {"first of two records wins",
       {fixture("duplicate.fa")},
       {{"chr1", 4}},
       {"plain"},
       {std::string(kDuplicate) + "|duplicate.fa|id=chr1"}},
      {"bad byte then duplicate",
       {fixture("bad_and_duplicate.fa")},
       {{"chr1", 4}},
       {"plain"},
       {std::string(kNucleotide) + "|bad_and_duplicate.fa|id=chr1|pos=2|sym='U'",
        std::string(kDuplicate) + "|bad_and_duplicate.fa|id=chr1"}},
      {"header right after a header",
       {fixture("empty_record.fa")},
       {{"a", 0}, {"b", 2}},
       {"plain"},
       {}},
      {"indented '>' and ';' are sequence text",
       {fixture("not_headers.fa")},
       {{"x", 13}},
       {"plain"},
       {std::string(kNucleotide) + "|not_headers.fa|id=x|pos=3|sym=' '"}},
      {"last line without a line feed",
       {fixture("no_final_newline.fa")},
       {{"a", 4}},
       {"plain"},
       {}},
      {"naming modes",
       {fixture("chr1.fa", SourceMode::pansn, "S", "2"),
        fixture("chr1.fa", SourceMode::prefix, "S", "2", "asm1_"), fixture("chr1.fa")},
       {{"S#2#chr1", 10},
        {"S#2#HG1#1#chr2", 3},
        {"asm1_chr1", 10},
        {"asm1_HG1#1#chr2", 3},
        {"chr1", 10},
        {"HG1#1#chr2", 3}},
       {"plain", "plain", "plain"},
       {}},
      {"same names in two samples are no duplicates",
       {fixture("chr1.fa", SourceMode::pansn, "HG1", "1"),
        fixture("chr1.fa", SourceMode::pansn, "HG2", "1")},
       {{"HG1#1#chr1", 10}, {"HG1#1#HG1#1#chr2", 3}, {"HG2#1#chr1", 10}, {"HG2#1#HG1#1#chr2", 3}},
       {"plain", "plain"},
       {}},
      {"one identifier from two files",
       {fixture("chr1.fa"), fixture("duplicate.fa")},
       {{"chr1", 10}, {"HG1#1#chr2", 3}},
       {"plain", "plain"},
       {std::string(kDuplicate) + "|duplicate.fa|id=chr1",
        std::string(kDuplicate) + "|duplicate.fa|id=chr1"}},
      {"a missing file keeps the others in place",
       {fixture("description.fa"), fixture("missing.fa"), fixture("space.fa")},
       {{"chr1", 6}, {"chr2", 2}, {"sp", 5}},
       {"plain", "", "plain"},
       {"source|FASTA_READ|cannot open input|missing.fa",
        std::string(kNucleotide) + "|space.fa|id=sp|pos=3|sym=' '"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SourceIndex index = index_sources(c.sources, {});
    // Non-fatal checks, so one failing case shows its diagnostics, lengths and compressions
    // together and the remaining cases still run.
    EXPECT_EQ(describe_all(index), c.diagnostics);
    EXPECT_EQ(index.lengths, c.lengths);
    EXPECT_EQ(index.compressions, c.compressions);
    for (std::size_t i = 0; i < index.diagnostics.size(); ++i) {
      // Problems found while indexing carry neither details nor a line number; a bad byte is
      // located by its position in the sequence.
      EXPECT_TRUE(index.diagnostics[i].details.empty());
      EXPECT_FALSE(index.diagnostics[i].line);
    }
  }
}

// The pansn mode puts sample and haplotype in front even when the name already contains '#', so
// "HG1#1#chr1" becomes "S#2#HG1#1#chr1". The prefix mode ignores sample and haplotype, and the
// none mode ignores all three fields.
TEST(SourceIndex, IdentifierFollowsTheNamingMode) {
  EXPECT_EQ(source_of("f", SourceMode::pansn, "HG1", "2").identifier("chr1"), "HG1#2#chr1");
  EXPECT_EQ(source_of("f", SourceMode::pansn, "S", "2").identifier("HG1#1#chr1"), "S#2#HG1#1#chr1");
  EXPECT_EQ(source_of("f", SourceMode::prefix, "HG1", "2", "asm1_").identifier("chr1"),
            "asm1_chr1");
  EXPECT_EQ(source_of("f", SourceMode::none, "HG1", "2", "asm1_").identifier("chr1"), "chr1");
}

// Compression is told by the first two bytes only, and BGZF (many gzip members) is read whole.
TEST(SourceIndex, CompressionIsDetectedFromContent) {
  test::ScratchDir dir;
  std::string text;
  Lengths expected;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "r" + std::to_string(i);
    // Lengths run from 1000 to 2813 and differ for each record, so a length filed under the wrong
    // name is noticed.
    const std::string bases = test::random_bases(1000 + 37 * i, i);
    text += ">" + name + " description\n";
    // Bases are wrapped at 60 per line, with a shorter last line where needed: 1000 bases make 16
    // full lines and one of 40. The length has to be summed over lines without their line feeds.
    for (std::size_t at = 0; at < bases.size(); at += 60) text += bases.substr(at, 60) + "\n";
    text += "\n";
    expected[name] = bases.size();
  }
  // The file names disagree with the contents on purpose: gzip data under .fa and .fasta, plain
  // text under .gz. A reader that went by the extension would fail here.
  test::write_gzip(dir / "bgzf.fa", text, 4096);
  test::write_gzip(dir / "single.fasta", text);
  test::write_file(dir / "plain.fa.gz", text);
  // The three files hold the same records, so two of them get prefixes; otherwise their names
  // would be reported as duplicates.
  const SourceIndex index =
      index_sources({source_of(dir / "bgzf.fa"),
                     source_of(dir / "single.fasta", SourceMode::prefix, "", "", "s_"),
                     source_of(dir / "plain.fa.gz", SourceMode::prefix, "", "", "p_")},
                    {});
  EXPECT_EQ(describe_all(index), Texts{});
  EXPECT_EQ(index.compressions, (Texts{"gzip", "gzip", "plain"}));
  for (const auto& [name, length] : expected) {
    EXPECT_EQ(index.lengths.at(name), length);
    EXPECT_EQ(index.lengths.at("s_" + name), length);
    EXPECT_EQ(index.lengths.at("p_" + name), length);
  }
  // Three files of 50 records each, so nothing beyond the expected names was indexed.
  EXPECT_EQ(index.lengths.size(), 150u);
}

TEST(SourceIndex, CarriageReturnsAndBlankLinesDoNotCount) {
  test::ScratchDir dir;
  // Record a is "AC" plus "GT", 4 bases, and b is 1. A line holding just a carriage return counts
  // as blank, and the header's description is dropped.
  test::write_file(dir / "crlf.fa", ">a x\r\nAC\r\n\r\nGT\r\n\r\n>b\r\nA\r\n");
  const SourceIndex index = index_sources({source_of(dir / "crlf.fa")}, {});
  EXPECT_EQ(describe_all(index), Texts{});
  EXPECT_EQ(index.lengths, (Lengths{{"a", 4}, {"b", 1}}));
}

// Sequence reaches the index and the stream in pieces: a carriage return that ends a piece
// but not its line is sequence, one that ends its line is not, wherever the blocks split.
TEST(SourceIndex, CarriageReturnsAtBlockBoundaries) {
  test::ScratchDir dir;
  // This has to match the size of the blocks the reader works in; the count of held pieces below
  // fails if the two drift apart.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // The header line ">a\n" takes bytes 0 to 2, so these bases fill bytes 3 to 1 MiB - 2.
  const std::string first = test::random_bases(kMiB - 4, 5);   // its '\r' is byte 1 MiB - 1
  // "GG\n" takes the first three bytes of the second block, so these bases end at byte 2 MiB - 2.
  const std::string second = test::random_bases(kMiB - 4, 6);  // its '\r' is byte 2 MiB - 1
  const std::string text = ">a\n" + first + "\rGG\n" + second + "\r\n>b\nAC\n";
  test::write_file(dir / "split.fa", text);
  test::write_gzip(dir / "split.fa.gz", text, 1u << 16);
  // The first carriage return is followed by "GG" on its line and stays in the sequence; the
  // second stands right before a line feed and is dropped.
  const std::string a = first + "\rGG" + second;
  for (const char* name : {"split.fa", "split.fa.gz"}) {
    SCOPED_TRACE(name);
    // The case is only meant if some piece does end in a carriage return.
    LineReader reader = open_fasta(dir / name);
    std::string_view piece;
    bool complete = false;
    int held = 0;
    // `complete` tells whether the piece ends its line. The loop counts pieces that stop at a
    // carriage return while the line is still open, the state in which a consumer cannot yet tell
    // whether that byte is sequence.
    while (reader.next_piece(piece, complete))
      held += !complete && !piece.empty() && piece.back() == '\r';
    // Both carriage returns arrive this way, including the one whose line feed opens the next
    // block.
    EXPECT_EQ(held, 2);

    const SourceIndex index = index_sources({source_of(dir / name)}, {});
    EXPECT_EQ(index.lengths, (Lengths{{"a", a.size()}, {"b", 2}}));
    ASSERT_EQ(index.diagnostics.size(), 1u);
    // Positions count from 1 within the sequence, line feeds left out: 1,048,572 bases come first,
    // so the carriage return is at 1,048,573.
    EXPECT_EQ(index.diagnostics[0].position, first.size() + 1);
    EXPECT_EQ(index.diagnostics[0].symbol, "\r");
    std::vector<std::pair<std::string, std::string>> records;
    // The stream has to agree with the index on which carriage return is sequence, and it delivers
    // that byte unchanged instead of failing on it.
    stream_fasta(dir / name,
                 [&records](const std::string& n, const std::string& sequence) {
                   records.emplace_back(n, sequence);
                 },
                 {});
    EXPECT_EQ(records, (std::vector<std::pair<std::string, std::string>>{{"a", a}, {"b", "AC"}}));
  }
}

TEST(SourceIndex, DamagedGzipKeepsTheRecordsBeforeTheDamage) {
  test::ScratchDir dir;
  const std::string first = ">first\n" + test::random_bases(100, 1) + "\n";
  // The second record is about 2,000 times as long as the first, so cutting the file in half falls
  // inside the second one, well after the first has ended.
  std::string text = first + ">second\n" + test::random_bases(200000, 2) + "\n";
  test::write_gzip(dir / "whole.fa", text, 4096);
  std::string bytes = test::read_file(dir / "whole.fa");
  bytes.resize(bytes.size() / 2);
  test::write_file(dir / "damaged.fa", bytes);
  const SourceIndex index = index_sources({source_of(dir / "damaged.fa")}, {});
  ASSERT_EQ(index.diagnostics.size(), 1u);
  EXPECT_EQ(index.diagnostics[0].code, "INVALID_FASTA");
  // Compares just the last 22 characters, the length of "unexpected end of file", and leaves the
  // wording before them open.
  const std::string message = index.diagnostics[0].message;
  EXPECT_EQ(message.substr(message.size() - 22), "unexpected end of file") << message;
  // The record that was being read when the data ran out is left out altogether, not indexed with
  // a partial length.
  EXPECT_EQ(index.lengths, (Lengths{{"first", 100}}));
  // The compression is known from the first bytes, so it is recorded even though reading failed
  // later.
  EXPECT_EQ(index.compressions, Texts{"gzip"});
}

TEST(SourceIndex, CancelIsPolledEvery1024LinesAndAfterEachFile) {
  test::ScratchDir dir;
  std::string text = ">a\n";
  // The header and 2,999 further lines, 29 of them blank, make 3,000.
  for (int i = 1; i < 3000; ++i) text += (i % 100 == 0) ? "\n" : "ACGT\n";
  test::write_file(dir / "lines.fa", text);  // 3,000 lines, blank ones included
  int polls = 0;
  const auto count = [&polls] { ++polls; };
  index_sources({source_of(dir / "lines.fa")}, count);
  EXPECT_EQ(polls, 3);

  // The callback counts into this variable by reference, so it has to start again from 0.
  polls = 0;
  index_sources(
      {source_of(dir / "lines.fa"), source_of(dir / "missing.fa"), source_of(dir / "lines.fa")},
      count);
  // 3 + 0 + 3: the line count starts afresh with each file, and the file that cannot be opened
  // adds no poll.
  EXPECT_EQ(polls, 6);

  // Whatever the poll throws, a standard exception too, ends the run: it is not the file's fault.
  struct Interrupt {};
  // Interrupt has no standard base class, so a handler for std::exception would not see it.
  EXPECT_THROW(index_sources({source_of(dir / "lines.fa")}, [] { throw Interrupt{}; }), Interrupt);
  EXPECT_THROW(index_sources({source_of(dir / "lines.fa")},
                             [] { throw std::runtime_error("stop the run"); }),
               std::runtime_error);
}

TEST(FastaStream, DeliversRecordsInOrderAndPassesExceptionsThrough) {
  std::vector<std::pair<std::string, std::string>> records;
  stream_fasta(test::fixture("fasta/description.fa"),
               [&records](const std::string& name, const std::string& sequence) {
                 records.emplace_back(name, sequence);
               },
               {});
  EXPECT_EQ(records,
            (std::vector<std::pair<std::string, std::string>>{{"chr1", "ACGTAC"}, {"chr2", "GG"}}));
  struct Stop {};
  int seen = 0;
  // The exception leaves through stream_fasta with its own type and ends the run at once: the file
  // has two records, but the callback is entered once.
  EXPECT_THROW(stream_fasta(test::fixture("fasta/description.fa"),
                            [&seen](const std::string&, const std::string&) {
                              ++seen;
                              throw Stop{};
                            },
                            {}),
               Stop);
  EXPECT_EQ(seen, 1);
  // Caught by hand because the message matters: the text that index_sources reports as a
  // diagnostic is thrown here. FAIL() keeps a call that returns normally from passing.
  try {
    stream_fasta(test::fixture("fasta/blank_only.fa"),
                 [](const std::string&, const std::string&) {}, {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "empty FASTA");
  }
}

TEST(SourceIndex, RealBgzfAssemblyIsReadWhole) {
  // Has to stay ahead of the first use of the shared data directory.
  LOOMWISE_REQUIRE_SHARED_DATA();
  const fs::path data = test::shared_data();
  // The last two sources appear to the checks below as separate sets of 14 names; the prefix
  // "new:" keeps those of the renamed file apart.
  const SourceIndex index = index_sources(
      {source_of(data / "odgi-DRB1-3123/DRB1-3123.fa.gz"), source_of(data / "odgi-LPA/LPA.fa.gz"),
       source_of(data / "odgi-LPA/pansn_renamed_2023/LPA.fa.gz", SourceMode::prefix, "", "",
                 "new:")},
      {});
  EXPECT_EQ(describe_all(index), Texts{});
  EXPECT_EQ(index.compressions, (Texts{"gzip", "gzip", "gzip"}));
  EXPECT_EQ(index.lengths.size(), 12u + 14u + 14u);
  // Characters such as '|' and ':' are part of the identifier, which runs on unbroken past them.
  EXPECT_EQ(index.lengths.count("gi|568815592:32578768-32589835"), 1u);
  EXPECT_EQ(index.lengths.count("chm1__LPA__tig00000003"), 1u);
  EXPECT_EQ(index.lengths.count("new:chm13#0#tig00000001"), 1u);
  // The same contig under its old and its new name must have the same length in both files.
  EXPECT_EQ(index.lengths.at("chm13__LPA__tig00000001"),
            index.lengths.at("new:chm13#0#tig00000001"));
}

}  // namespace
}  // namespace loomwise
