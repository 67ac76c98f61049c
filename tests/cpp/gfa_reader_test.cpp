#include "io/gfa_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/alphabet.hpp"
#include "core/input_error.hpp"
#include "index_support.hpp"
#include "io/fasta.hpp"
#include "io/source_index.hpp"
#include "io/steps.hpp"
#include "case_table_support.hpp"
#include "segment_index_support.hpp"
#include "step_support.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

namespace fs = std::filesystem;
using Lengths = std::map<std::string, std::uint64_t>;
using Texts = std::vector<std::string>;

Texts describe_all(const GraphReadResult& result, const fs::path& path) {
  Texts out;
  for (const Diagnostic& d : result.diagnostics) {
    EXPECT_EQ(d.path, path) << d.code;
    out.push_back(test::describe(d));
  }
  return out;
}

GraphReadResult read(const fs::path& path, const test::ScratchDir& temp,
                     const Lengths& lengths = {}, bool path_subranges = false,
                     std::uint64_t threads = 1) {
  GraphReadOptions options;
  options.path_subranges = path_subranges;
  options.threads = threads;
  return read_graph(path, lengths, temp.path(), {}, options);
}

std::string segment_text(const Graph& graph, const std::string& name) {
  return graph.sequence_spool->read(graph.segments.at(name));
}

using test::step_text;

const char* const kUnsupported = "gfa|UNSUPPORTED_OVERLAP|only blunt path overlaps are supported";
const char* const kUnresolved = "gfa|UNRESOLVED_SEGMENT|traversal references an unknown segment";

std::string at_line(const char* head, int line, const std::string& rest = "") {
  return std::string(head) + "|line=" + std::to_string(line) + rest;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Every case of the shared table is read as stored, with carriage-return line ends, as
// BGZF-style gzip under a plain name, and as BGZF (members of a few bytes, inflated several at
// once), each on one thread and on three (its lines read ahead): the diagnostics and the facts
// must not change.
TEST(GfaReader, FixturesRaiseTheirDiagnosticsInOrder) {
  test::ScratchDir temp;
  const std::vector<test::GfaCase> cases = test::gfa_cases();
  for (const test::GfaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = test::read_file(c.gfa);
    const fs::path crlf = temp / (c.name + "_crlf.gfa");
    test::write_file(crlf, with_crlf(text));
    const fs::path gzip = temp / (c.name + "_gzip.gfa");
    test::write_gzip(gzip, text, 16);
    const fs::path bgzf = temp / (c.name + "_bgzf.gfa");
    ASSERT_TRUE(test::write_bgzf_file(bgzf, text, 7, false));
    const Lengths lengths = test::source_lengths(c);
    for (const fs::path& path : {c.gfa, crlf, gzip, bgzf}) {
      for (const std::uint64_t threads : {1, 3}) {
        SCOPED_TRACE(path.filename().string() + ", " + std::to_string(threads) + " threads");
        const GraphReadResult result = read(path, temp, lengths, c.path_subranges, threads);
        EXPECT_EQ(describe_all(result, path), c.diagnostics);
        const Graph& g = result.graph;
        EXPECT_EQ(g.gfa_version, c.version);
        EXPECT_EQ(g.gfa_compression, path == gzip || path == bgzf ? "gzip" : "plain");
        EXPECT_EQ(g.path_records, c.paths);
        EXPECT_EQ(g.walk_records, c.walks);
        EXPECT_EQ(g.unspecified_overlaps_as_blunt, c.blunt);
      }
    }
  }
  // Spools have no name: the files read are all there is, and no spool is still held open.
  EXPECT_EQ(temp.entries().size(), cases.size() * 3);
  EXPECT_TRUE(test::unlinked_files_held("self", temp.path()).empty()) << "spools left open";
}

// Writers that leave the P overlap field out are told apart in the provenance.
TEST(GfaReader, PathsWithoutOverlapFieldAreCounted) {
  test::ScratchDir temp;
  const GraphReadResult r = read(test::fixture("gfa/path_without_overlaps.gfa"), temp);
  EXPECT_EQ(r.graph.path_records_without_overlaps, 1u);
  ASSERT_EQ(r.graph.traversals.count("p"), 1u);
  EXPECT_EQ(step_text(r.graph, r.graph.traversals.at("p").front()), "1+,2-");
  const GraphReadResult with_field = read(test::fixture("gfa/per_step_overlaps.gfa"), temp);
  EXPECT_EQ(with_field.graph.path_records_without_overlaps, 0u);
}

// A per-step overlap field whose items are not all their segments' lengths is not the per-step
// form: it is an overlap, and the graph is not read as blunt because of it.
TEST(GfaReader, PerStepOverlapsMustBeSegmentLengths) {
  test::ScratchDir temp;
  test::write_file(temp / "wrong.gfa", "S\t1\tA\nS\t2\tC\nP\tp\t1+,2+\t1M,2M\n");
  const GraphReadResult r = read(temp / "wrong.gfa", temp);
  EXPECT_EQ(describe_all(r, temp / "wrong.gfa"),
            Texts{at_line(kUnsupported, 3, "|id=p|overlap=1M,2M")});
  EXPECT_FALSE(r.graph.unspecified_overlaps_as_blunt);
}

// A file that is not GFA at all must not read as a graph without traversals, in which every
// source would be a missing path. One record of any type, or a comment, makes it a graph.
TEST(GfaReader, FilesWithoutAnyRecordAreRefused) {
  test::ScratchDir temp;
  test::ScratchDir spools;
  const char* const kNoRecord = "no line is a GFA record";
  const char* const kNotText = "not a text file";
  const std::pair<std::string, const char*> refused[] = {
      {test::read_file(test::fixture("gfa/empty.gfa")), kNoRecord},
      {"\n\n\r\n", kNoRecord},
      {">chr1\nACGT\n", kNoRecord},
      {"hello\tworld\nX\tnot a type\nSS\t1\tACGT\n", kNoRecord},
      // Comments alone make no graph.
      {"# comment\n", kNoRecord},
      {"#\n#\tx\n", kNoRecord},
      {std::string("\x00\x01\xfe\n\x17 binary", 13), kNotText},
      {std::string("#\nS\t1\tACGT\n\x01\x02", 13), kNotText},
      {"H\tVN:Z:1.0\n\x1b\x7f", kNotText},
  };
  // Bytes that text may hold: tabs, vertical tabs, form feeds, a DOS end-of-file mark, UTF-8.
  const std::string accepted[] = {
      "H\n",    "H\tVN:Z:1.0\n",       "L\t1\t+\t2\t+\t0M\n", "C\tx\n",
      "J\tx\n", "noise\nS\t1\tACGT\n", "# comment\nH\n",      "# caf\xc3\xa9 \v \f\nH\r\n\x1a"};
  int i = 0;
  for (const auto& [text, message] : refused) {
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(std::to_string(i) + (gzip ? " gzip" : " plain"));
      const fs::path path = temp / ("refused" + std::to_string(i) + ".gfa");
      if (gzip) {
        test::write_gzip(path, text);
      } else {
        test::write_file(path, text);
      }
      try {
        read(path, spools);
        FAIL() << "read as a graph";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), message);
      }
    }
    ++i;
  }
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    test::write_file(temp / "accepted.gfa", text);
    const GraphReadResult r = read(temp / "accepted.gfa", spools);
    EXPECT_EQ(r.graph.identifiers.size(), 0u);
  }
  EXPECT_TRUE(spools.entries().empty());
  EXPECT_TRUE(test::unlinked_files_held("self", spools.path()).empty()) << "spools left open";
}

TEST(GfaReader, SegmentsKeepTheFirstValidSequenceAsWritten) {
  test::ScratchDir temp;
  const GraphReadResult r = read(test::fixture("gfa/segments.gfa"), temp);
  const Graph& g = r.graph;
  EXPECT_EQ(segment_text(g, "s1"), "acgtn");
  EXPECT_EQ(segment_text(g, "7"), "AC");
  EXPECT_EQ(segment_text(g, "0007"), "AC");
  EXPECT_EQ(segment_text(g, "s4"), "");
  EXPECT_FALSE(g.segments.contains("s2"));  // sequenceless
  EXPECT_FALSE(g.segments.contains("s3"));  // invalid nucleotide
  EXPECT_EQ(g.segments.size(), 3u);
}

// Fields of every length around the sizes the field split looks at differently (up to 16, 64 and
// beyond), each followed by a tab: names and sequences are cut exactly at it.
TEST(GfaReader, FieldsOfEveryLengthEndAtTheirTab) {
  test::ScratchDir temp;
  std::string gfa;
  for (std::size_t n = 1; n <= 140; ++n) {
    gfa += "S\t" + std::string(n, 'x') + std::to_string(n) + "y\t" + std::string(n, 'C') +
           "\tLN:i:" + std::to_string(n) + "\n";
  }
  const fs::path file = temp / "fields.gfa";
  test::write_file(file, gfa);
  const GraphReadResult r = read(file, temp);
  EXPECT_TRUE(r.diagnostics.empty());
  ASSERT_EQ(r.graph.segments.size(), 140u);
  for (std::size_t n = 1; n <= 140; ++n) {
    EXPECT_EQ(segment_text(r.graph, std::string(n, 'x') + std::to_string(n) + "y"),
              std::string(n, 'C'))
        << n;
  }
}

// An empty sequence stored first packs to twelve zero bytes; it must still be a known segment.
TEST(GfaReader, EmptyFirstSegmentIsKnown) {
  test::ScratchDir temp;
  const GraphReadResult r = read(test::fixture("gfa/first_empty_segment.gfa"), temp);
  EXPECT_TRUE(r.diagnostics.empty());
  const RecordRef ref = r.graph.segments.at("1");
  EXPECT_EQ(ref.offset, 0u);
  EXPECT_EQ(ref.length, 0u);
  EXPECT_EQ(segment_text(r.graph, "2"), "ACGT");
}

TEST(GfaReader, HugeNumericNamesNeedNoTable) {
  test::ScratchDir temp;
  const GraphReadResult r = read(test::fixture("gfa/huge_segment_names.gfa"), temp);
  EXPECT_TRUE(r.diagnostics.empty());
  EXPECT_EQ(r.graph.segments.numbered_size(), 2u);
  EXPECT_LT(SegmentIndexShape::numbered_bytes(r.graph.segments), 1u << 20);
  EXPECT_EQ(segment_text(r.graph, "18446744073709551615"), "ACGT");
  EXPECT_EQ(segment_text(r.graph, "4000000000"), "GG");
}

TEST(GfaReader, TraversalsAreStoredAsWrittenAndOrderedByStart) {
  test::ScratchDir temp;
  {
    const GraphReadResult r = read(test::fixture("gfa/duplicate_paths.gfa"), temp);
    const auto& records = r.graph.traversals.at("p");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(step_text(r.graph, records[0]), "2-");
  }
  {
    const GraphReadResult r = read(test::fixture("gfa/walk_ranges.gfa"), temp);
    const auto& e = r.graph.traversals.at("e#0#c");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_FALSE(e[0].start);
    EXPECT_FALSE(e[0].end);
    EXPECT_EQ(e[1].start, 0u);
    EXPECT_EQ(e[1].end, 10u);
    EXPECT_EQ(e[2].start, 20u);
    EXPECT_EQ(e[2].end, 30u);
    for (const TraversalRecord& record : e) EXPECT_EQ(record.record_type, RecordType::walk);
    const auto& g = r.graph.traversals.at("g#0#c");  // invalid range: no range at all
    ASSERT_EQ(g.size(), 2u);
    EXPECT_FALSE(g[0].start || g[1].start || g[0].end || g[1].end);
  }
  {
    const GraphReadResult r = read(test::fixture("gfa/walks.gfa"), temp);
    const Graph& g = r.graph;
    EXPECT_EQ(g.identifiers.count("s#x#c"), 1u);
    EXPECT_EQ(g.identifiers.count("u#007#c"), 1u);
    const auto& out_of_bounds = g.traversals.at("s#2#c").front();
    EXPECT_EQ(out_of_bounds.end, 11u);  // reported, and the range is kept
    EXPECT_EQ(step_text(g, out_of_bounds), ">1<1");
    EXPECT_EQ(test::read_steps(g, g.traversals.at("v#00#c").front()), std::vector<test::Step>{});
    EXPECT_THROW(test::read_steps(g, g.traversals.at("u#007#c").front()), std::runtime_error);
  }
  {
    // A P record replaces what its identifier held; W records after it are added.
    const GraphReadResult r = read(test::fixture("gfa/cross_check_order.gfa"), temp);
    const auto& replaced = r.graph.traversals.at("r#0#c");
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].record_type, RecordType::path);
    const auto& s = r.graph.traversals.at("s#0#c");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_FALSE(s[0].start);
    EXPECT_FALSE(s[1].start);
    EXPECT_EQ(s[2].start, 0u);
    EXPECT_EQ(s[3].start, 3u);
    EXPECT_EQ(r.graph.identifiers, (std::set<std::string>{"b#1#x", "r#0#c", "s#0#c"}));
  }
}

TEST(GfaReader, PathFragmentsAreStoredAsRangedPathRecords) {
  test::ScratchDir temp;
  const fs::path fixture = test::fixture("gfa/path_subranges.gfa");
  {
    const GraphReadResult r = read(fixture, temp, {}, true);
    const Graph& g = r.graph;
    EXPECT_EQ(g.identifiers, (std::set<std::string>{"[0-4]", "chr1", "chr2[5-5]", "chr3", "chr4",
                                                    "chr5[x-4]", "s#1#c"}));
    const auto& chr1 = g.traversals.at("chr1");
    ASSERT_EQ(chr1.size(), 2u);
    EXPECT_EQ(chr1[0].record_type, RecordType::path);
    EXPECT_EQ(chr1[0].start, 0u);
    EXPECT_EQ(chr1[0].end, 10u);
    EXPECT_EQ(step_text(g, chr1[0]), "1+");
    EXPECT_EQ(chr1[1].record_type, RecordType::path);
    EXPECT_EQ(chr1[1].start, 20u);
    EXPECT_EQ(chr1[1].end, 24u);
    EXPECT_EQ(step_text(g, chr1[1]), "2+");
    const auto& whole = g.traversals.at("chr2[5-5]");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_FALSE(whole[0].start || whole[0].end);
  }
  {
    const GraphReadResult r = read(fixture, temp);
    EXPECT_EQ(r.graph.identifiers.count("chr1"), 0u);
    const auto& literal = r.graph.traversals.at("chr1[0-10]");
    ASSERT_EQ(literal.size(), 1u);
    EXPECT_FALSE(literal[0].start || literal[0].end);
  }
}

TEST(GfaReader, CancelIsPolledEvery1024LinesAndAtTheEnd) {
  test::ScratchDir temp;
  std::string text;
  for (int i = 1; i <= 3000; ++i) text += "S\t" + std::to_string(i) + "\tACGT\n";
  const fs::path path = temp / "lines.gfa";
  test::write_file(path, text);
  int polls = 0;
  {
    const GraphReadResult r = read_graph(path, {}, temp.path(), [&polls] { ++polls; });
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(r.graph.segments.size(), 3000u);
  }

  struct Stop {};
  int calls = 0;
  EXPECT_THROW(read_graph(path, {}, temp.path(),
                          [&calls] {
                            if (++calls == 2) throw Stop{};
                          }),
               Stop);
  // The graph file only, and the abandoned graph's spools closed.
  EXPECT_EQ(temp.entries().size(), 1u);
  EXPECT_TRUE(test::unlinked_files_held("self", temp.path()).empty()) << "spools left open";
}

// One walk line of 24 MB: the poll runs all through it, while the line is gathered and while its
// steps are checked, and sees the bytes read grow; a poll that throws anywhere in it ends the
// reading with its exception, leaving no spool behind, with the line checked at once (1
// thread) or while the end of the file is read (3).
TEST(GfaReader, PollRunsThroughALongLine) {
  test::ScratchDir temp;
  std::string text;
  std::string cycle;
  for (int n = 1; n <= 97; ++n) {
    text += "S\t" + std::to_string(n) + "\tACGT\n";
    cycle += ">" + std::to_string(n);
  }
  text += "W\ts\t1\tc\t*\t*\t";
  while (text.size() < (std::size_t{24} << 20)) text += cycle;
  text += "\n";
  const fs::path path = temp / "long.gfa";
  test::write_file(path, text);

  std::atomic<std::uint64_t> bytes{0};
  std::vector<std::uint64_t> seen;
  GraphReadOptions options;
  options.bytes_read = &bytes;
  {
    const GraphReadResult r = read_graph(
        path, Lengths{}, temp.path(), [&] { seen.push_back(bytes.load()); }, options);
    ASSERT_EQ(r.graph.traversals.count("s#1#c"), 1u);
    EXPECT_TRUE(r.graph.traversals.at("s#1#c").front().resolved);
  }
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  const std::set<std::uint64_t> partial(seen.begin(),
                                        std::lower_bound(seen.begin(), seen.end(), text.size()));
  EXPECT_GE(partial.size(), 12u) << "the bytes read were seen growing within the line";
  const std::size_t polls = seen.size();
  EXPECT_GE(polls, 40u) << "once a block while gathered, once a piece while checked";

  struct Stop {};
  for (const std::uint64_t threads : {1, 3}) {
    for (const std::size_t stop_at : {std::size_t{1}, std::size_t{12}, polls / 2 + 5, polls - 1}) {
      // With workers, the caller's share of the check varies: only the gathering is counted on.
      if (threads > 1 && stop_at > 12) continue;
      SCOPED_TRACE(std::to_string(threads) + " threads, stop at poll " + std::to_string(stop_at));
      GraphReadOptions stopping;
      stopping.threads = threads;
      std::size_t calls = 0;
      EXPECT_THROW(read_graph(
                       path, Lengths{}, temp.path(),
                       [&] {
                         if (++calls == stop_at) throw Stop{};
                       },
                       stopping),
                   Stop);
      EXPECT_EQ(temp.entries().size(), 1u);
      EXPECT_TRUE(test::unlinked_files_held("self", temp.path()).empty()) << "spools left open";
    }
  }
}

TEST(GfaReader, UnreadableInputsThrow) {
  test::ScratchDir temp;
  try {
    read(temp / "missing.gfa", temp);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot open input");
  }
  try {
    read_graph(test::fixture("gfa/segments.gfa"), {}, temp / "no_such_dir", {});
    FAIL();
  } catch (const TempStoreError& e) {
    EXPECT_EQ(e.reason(), "directory is unavailable");
    EXPECT_EQ(e.file(), temp / "no_such_dir");
  }
  const std::string text = "S\t1\tACGT\n" + std::string(20000, 'X');
  test::write_gzip(temp / "damaged.gfa", text);
  std::string damaged = test::read_file(temp / "damaged.gfa");
  damaged.resize(damaged.size() / 2);
  test::write_file(temp / "damaged.gfa", damaged);
  try {
    read(temp / "damaged.gfa", temp);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("unexpected end of file"), std::string::npos) << e.what();
  }
  EXPECT_EQ(temp.entries().size(), 1u);
  EXPECT_TRUE(test::unlinked_files_held("self", temp.path()).empty()) << "spools left open";
}

// The unresolved references of random files, against a direct model of the rule: a step whose
// segment is unknown when its traversal is read stays open until an S record (with enough
// fields) of exactly its name follows. Names mix numbers, spellings with leading zeros of the
// same numbers, and other names; S records may be duplicates, sequenceless or invalid.
// A BGZF graph read on several threads (its members inflated at once, its long step lists
// checked at once) gives the plain graph's facts and diagnostics in the same order; cut short, it
// fails with the same message after the same lines whatever the number of threads.
TEST(GfaReaderThreads, BgzfGraphReadsAsThePlainOneOnAnyNumberOfThreads) {
  test::ScratchDir temp;
  std::mt19937 random(20270104);
  std::string text = "H\tVN:Z:1.1\n";
  const int segments = 20000;
  for (int i = 1; i <= segments; ++i) {
    text += "S\t" + std::to_string(i) + "\t" + std::string(1 + random() % 12, "ACGT"[i % 4]) + "\n";
    if (i % 997 == 0) text += "S\t" + std::to_string(i) + "x\tAC\tbad:tag\n";
    if (i > 1) text += "L\t" + std::to_string(i - 1) + "\t+\t" + std::to_string(i) + "\t+\t0M\n";
  }
  for (int p = 0; p < 12; ++p) {
    std::string steps;
    const int count = 500 + static_cast<int>(random() % 9000);
    for (int k = 0; k < count; ++k) {
      // Now and then a segment that does not exist, to be reported where it stands.
      const int segment = random() % 211 == 0 ? segments + 1 + k : 1 + random() % segments;
      steps += (k ? "," : "") + std::to_string(segment) + (random() % 2 ? "+" : "-");
    }
    text += "P\tp" + std::to_string(p) + "\t" + steps + "\t*\n";
  }
  const fs::path plain = temp / "graph.gfa";
  test::write_file(plain, text);
  const GraphReadResult expected = read(plain, temp);
  ASSERT_FALSE(expected.diagnostics.empty());
  const auto facts = [](const GraphReadResult& r) {
    Texts out;
    for (const Diagnostic& d : r.diagnostics) out.push_back(test::describe(d));
    for (const auto& [id, records] : r.graph.traversals) {
      for (const TraversalRecord& t : records) out.push_back(id + " " + step_text(r.graph, t));
    }
    out.push_back("segments " + std::to_string(r.graph.segments.size()));
    return out;
  };
  const fs::path bgzf = temp / "graph.gfa.gz";
  ASSERT_TRUE(test::write_bgzf_file(bgzf, text, 0, false));
  const std::string whole = test::read_file(bgzf);
  const fs::path cut = temp / "cut.gfa.gz";
  test::write_file(cut, whole.substr(0, whole.size() / 2 + 5));
  std::string cut_error;
  for (const std::uint64_t threads : {1, 2, 5}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const GraphReadResult result = read(bgzf, temp, {}, false, threads);
    EXPECT_EQ(result.graph.gfa_compression, "gzip");
    Texts got = facts(result);
    for (std::string& line : got) {
      const std::size_t at = line.find(bgzf.string());
      if (at != std::string::npos) line.replace(at, bgzf.string().size(), plain.string());
    }
    EXPECT_EQ(got, facts(expected));
    try {
      read(cut, temp, {}, false, threads);
      ADD_FAILURE() << "a graph cut short was read";
    } catch (const InputError& e) {
      if (threads == 1) cut_error = e.what();
      EXPECT_EQ(e.what(), cut_error);
      EXPECT_EQ(cut_error, cut.string() + ": unexpected end of file");
    }
  }
}

// Several blocks of S and L lines of every kind, read ahead on the workers and applied in order,
// with the lines the reading thread takes alone among them (a header, short and block-crossing
// P and W records, a streamed segment, comments, other types, carriage returns): on any number
// of threads, plain or BGZF, the graph, its stored sequences and the diagnostics with their
// lines come out as on one thread, and so do the polls. A GFA 2 record or header late in the
// file ends the reading at the same line.
TEST(GfaReaderThreads, SegmentAndLinkLinesReadAheadAsOnOneThread) {
  test::ScratchDir temp;
  test::ScratchDir spools;
  std::mt19937 random(20270105);
  const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  const int names = 60000;
  const auto name = [&] {
    const int n = 1 + pick(names);
    return pick(40) == 0 ? "s" + std::to_string(n) : pick(60) == 0 ? "0" + std::to_string(n)
                                                                    : std::to_string(n);
  };
  const auto bases = [&](int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += "ACGTacgtN"[pick(9)];
    return out;
  };
  const auto steps = [&](int count, bool walk) {
    std::string out;
    for (int k = 0; k < count; ++k) {
      const std::string segment = name();
      const bool forward = pick(2) == 0;
      out += walk ? (forward ? ">" : "<") + segment
                  : (k ? "," : "") + segment + (forward ? "+" : "-");
    }
    return out;
  };
  std::vector<std::string> segment_names;
  // With `long_paths`, step lists long enough to be checked on the workers, which poll as they
  // come to it, and a record's rest that waits for the next line.
  const auto generate = [&](bool long_paths) {
  segment_names.clear();
  std::string text = "H\tVN:Z:1.1\n";
  const int lines = 150000;
  for (int i = 0; i < lines; ++i) {
    std::string line;
    const int kind = pick(1000);
    if (i == lines / 3) {
      line = "S\tlong\t" + bases(3 << 19) + "\tLN:i:1572864";  // streamed
      segment_names.push_back("long");
    } else if (i == lines / 2) {
      line = "X\tcrossing\t" + bases(3 << 19);  // gathered across blocks
    } else if (long_paths && i % (lines / 7) == 0) {
      line = "P\tlong" + std::to_string(i) + "\t" + steps(20000 + i % 100000, false) + "\t*";
    } else if (kind < 450) {
      segment_names.push_back(name());
      line = "S\t" + segment_names.back() + "\t" + bases(1 + pick(12));
      if (pick(8) == 0) line += "\tLN:i:3\tRC:i:10";
    } else if (kind < 460) {
      segment_names.push_back(name());
      line = "S\t" + segment_names.back() + "\t" + (pick(2) ? "*" : "AC" + bases(2) + "Xg");
    } else if (kind < 464) {
      line = "S\t" + name();
    } else if (kind < 900) {
      static const char* const overlaps[] = {"0M", "0M", "0M", "*", "", "3M", "2M1D", "0M0I", "x"};
      const int overlap = pick(200) == 0 ? 5 + pick(4) : pick(5);
      line = "L\t" + name() + "\t+\t" + name() + "\t-";
      if (pick(100) != 0) line += std::string("\t") + overlaps[overlap];
    } else if (kind < 905) {
      line = "P\tp" + std::to_string(i) + "\t" + steps(1 + pick(30), false) + "\t*";
    } else if (kind < 908) {
      line = "W\tw\t" + std::to_string(pick(3)) + "\tc" + std::to_string(i) + "\t0\t9\t" +
             steps(1 + pick(20), true);
    } else if (kind < 930) {
      static const char* const others[] = {"# a comment", "", "C\ta\t+\tb\t+\t0", "J\ta\t+\tb\t+\t*",
                                           "X\tnot a type", "SS\t1\tACGT", "S", "L"};
      line = others[pick(8)];
    } else {
      line = "L\t" + name() + "\t-\t" + name() + "\t+\t0M\tID:Z:x";
    }
    text += line + (pick(10) == 0 ? "\r\n" : "\n");
  }
  return text;
  };
  const std::string text = generate(true);
  ASSERT_GT(text.size(), std::size_t{5} << 20);  // several blocks

  const auto facts = [&segment_names](const GraphReadResult& r, const fs::path& path) {
    Texts out = describe_all(r, path);
    const Graph& g = r.graph;
    for (const auto& [id, records] : g.traversals) {
      for (const TraversalRecord& t : records) out.push_back(id + " " + step_text(g, t));
    }
    for (const std::string& n : segment_names) {
      if (g.segments.contains(n)) out.push_back(n + "=" + segment_text(g, n));
    }
    out.push_back("segments " + std::to_string(g.segments.size()) + ", version " + g.gfa_version +
                  ", blunt " + std::to_string(g.unspecified_overlaps_as_blunt) + ", paths " +
                  std::to_string(g.path_records) + ", walks " + std::to_string(g.walk_records));
    return out;
  };
  const std::string late_gfa2[] = {"", "E\t*\t1+\t2+\t0\t1\t0\t1\t*\n", "H\tVN:Z:2.0\n"};
  for (const std::string& late : late_gfa2) {
    SCOPED_TRACE(late.empty() ? "GFA 1 throughout" : late.substr(0, 1) + " late in the file");
    std::string graph = text;
    if (!late.empty()) graph.insert(graph.find('\n', graph.size() * 3 / 4) + 1, late);
    const fs::path plain = temp / "graph.gfa";
    test::write_file(plain, graph);
    const fs::path bgzf = temp / "graph.bgzf.gz";
    ASSERT_TRUE(test::write_bgzf_file(bgzf, graph, 0, false));
    const Texts expected = facts(read(plain, spools), plain);
    ASSERT_GT(expected.size(), 10000u);
    for (const std::uint64_t threads : {2, 5}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      EXPECT_EQ(facts(read(plain, spools, {}, false, threads), plain), expected);
      EXPECT_EQ(facts(read(bgzf, spools, {}, false, threads), bgzf), expected);
    }
  }

  // Without step lists checked on the workers, the polls are the same on any number of
  // threads; one that throws while a block's lines are read ahead ends the reading with its
  // exception, the workers stopped and no spool left behind.
  test::write_file(temp / "graph.gfa", generate(false));
  std::size_t polls = 0;
  read_graph(temp / "graph.gfa", Lengths{}, spools.path(), [&] { ++polls; });
  ASSERT_GT(polls, 140u);
  GraphReadOptions five;
  five.threads = 5;
  std::size_t polled = 0;
  read_graph(temp / "graph.gfa", Lengths{}, spools.path(), [&] { ++polled; }, five);
  EXPECT_EQ(polled, polls);
  struct Stop {};
  for (const std::size_t stop_at : {std::size_t{3}, polls / 2}) {
    GraphReadOptions options;
    options.threads = 4;
    std::size_t calls = 0;
    EXPECT_THROW(read_graph(
                     temp / "graph.gfa", Lengths{}, spools.path(),
                     [&] {
                       if (++calls == stop_at) throw Stop{};
                     },
                     options),
                 Stop);
    EXPECT_TRUE(spools.entries().empty());
    EXPECT_TRUE(test::unlinked_files_held("self", spools.path()).empty()) << "spools left open";
  }
}

TEST(GfaReader, UnresolvedReferencesFollowTheFileOrder) {
  const std::vector<std::string> names = {"1", "2", "3", "01", "002", "a", "b", "0"};
  const std::vector<std::string> sequences = {"ACGT", "", "*", "AXG"};
  std::mt19937 random(20240611);
  test::ScratchDir temp;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    std::set<std::string> known;  // by identity: "#" and the number, or the name
    std::map<std::string, std::set<std::string>> pending;
    auto identity = [](const std::string& name) {
      const auto number = SegmentIndex::numeric_name(name);
      return number ? "#" + std::to_string(*number) : name;
    };
    const int lines = 2 + static_cast<int>(random() % 30);
    for (int line = 0; line < lines; ++line) {
      const std::string& name = names[random() % names.size()];
      switch (random() % 4) {
        case 0:
        case 1: {
          const std::string& sequence = sequences[random() % sequences.size()];
          text += "S\t" + name + "\t" + sequence + "\n";
          const bool duplicate = known.count(identity(name)) != 0;
          pending.erase(name);
          if (sequence != "*" && sequence != "AXG" && !duplicate) known.insert(identity(name));
          break;
        }
        case 2:
        case 3: {
          const bool walk = random() % 2 == 0;
          const std::string id = walk ? "s#" + std::to_string(random() % 3) + "#c"
                                      : "p" + std::to_string(random() % 3);
          std::string steps;
          const int count = 1 + static_cast<int>(random() % 4);
          for (int i = 0; i < count; ++i) {
            const std::string& step = names[random() % names.size()];
            if (walk) {
              steps += (random() % 2 ? ">" : "<") + step;
            } else {
              steps += step + (random() % 2 ? "+," : "-,");
            }
            if (known.count(identity(step)) == 0) pending[step].insert(id);
          }
          if (walk) {
            text += "W\ts\t" + id.substr(2, 1) + "\tc\t*\t*\t" + steps + "\n";
          } else {
            steps.pop_back();
            text += "P\t" + id + "\t" + steps + "\t*\n";
          }
          break;
        }
      }
    }
    Texts expected;
    for (const auto& [segment, ids] : pending) {
      for (const std::string& id : ids) {
        expected.push_back(std::string(kUnresolved) + "|id=" + id + "|segment=" + segment);
      }
    }
    const fs::path path = temp / "random.gfa";
    test::write_file(path, text);
    Texts unresolved;
    for (const std::string& d : describe_all(read(path, temp), path)) {
      if (d.rfind(kUnresolved, 0) == 0) unresolved.push_back(d);
    }
    ASSERT_EQ(unresolved, expected) << text;
  }
}

// A P line far longer than any buffer, with every segment named before its S record (the
// costlier path: each step is looked up twice and recorded as pending), is read whole. How its
// reading time grows with its length is measured in bench/gfa_long_line_bench.cpp.
TEST(GfaReader, LongPathLineBeforeItsSegments) {
  constexpr std::size_t kSteps = 1'000'000;
  constexpr int kSegments = 5000;
  test::ScratchDir temp;
  std::string text = "P\tlong\t";
  for (std::size_t i = 0; i < kSteps; ++i) {
    text += std::to_string(100000 + (i * 7919) % kSegments);
    text += (i % 3 == 0) ? "-," : "+,";
  }
  text.back() = '\t';
  text += "*\n";
  for (int s = 0; s < kSegments; ++s) text += "S\t" + std::to_string(100000 + s) + "\tACGTN\n";
  test::write_file(temp / "long.gfa", text);
  const GraphReadResult r = read(temp / "long.gfa", temp);
  EXPECT_TRUE(r.diagnostics.empty());
  const RecordRef ref = r.graph.traversals.at("long").front().steps;
  EXPECT_EQ(ref.length, r.graph.step_spool->size());
  std::uint64_t counted = 0;
  EXPECT_TRUE(for_each_path_step(r.graph.step_spool->read(ref), [&](StepView) { ++counted; }));
  EXPECT_EQ(counted, kSteps);
}

TEST(GfaReader, LongLinesReadWholeFromGzip) {
  test::ScratchDir temp;
  const std::string sequence = test::random_bases(300'000, 7);
  std::string path_text;
  for (int i = 1; i <= 40'000; ++i) path_text += std::to_string(i % 3 + 1) + "+,";
  path_text.pop_back();
  const std::string text = "S\t1\t" + sequence + "\nS\t2\tA\nS\t3\tC\nP\tp\t" + path_text + "\t*\n";
  test::write_gzip(temp / "long.gfa", text, 50'000);
  const GraphReadResult r = read(temp / "long.gfa", temp);
  EXPECT_TRUE(r.diagnostics.empty());
  EXPECT_EQ(r.graph.gfa_compression, "gzip");
  EXPECT_EQ(segment_text(r.graph, "1"), sequence);
  EXPECT_EQ(step_text(r.graph, r.graph.traversals.at("p").front()), path_text);
}

// A segment line much longer than the reader's blocks is streamed to the spool as it is read:
// stored exactly as a short one would be, with the same diagnostics at the same lines, whatever
// follows the sequence (tags, a carriage return) and however the file is compressed.
TEST(GfaReader, LongSegmentLinesAreStreamed) {
  test::ScratchDir temp;
  const std::string sequence = test::random_bases(5'500'000, 3);
  std::string bad = sequence;
  bad[3'000'000] = 'U';
  struct Case {
    const char* name;
    std::string text;
    std::string stored;  // segment 1, "" for none
    Texts diagnostics;
  };
  const std::string tail = "S\t2\tAC\nP\tp\t1+,2+\t*\n";
  const Case cases[] = {
      {"plain", "S\t1\t" + sequence + "\n" + tail, sequence, {}},
      {"carriage return", "S\t1\t" + sequence + "\r\n" + tail, sequence, {}},
      {"tags", "S\t1\t" + sequence + "\tLN:i:5500000\tSN:Z:x\n" + tail, sequence, {}},
      {"last line without line feed", tail + "S\t1\t" + sequence, sequence, {}},
      {"carriage return inside",
       "S\t1\t" + sequence.substr(0, 2'000'000) + "\r" + sequence.substr(2'000'000) + "\n" + tail,
       "",
       {"gfa|INVALID_NUCLEOTIDE|invalid segment nucleotide|line=1|sym='\r'",
        std::string(kUnresolved) + "|id=p|segment=1"}},
      {"bad base",
       "H\n" + ("S\t1\t" + bad + "\n") + tail,
       "",
       {"gfa|INVALID_NUCLEOTIDE|invalid segment nucleotide|line=2|sym='U'",
        std::string(kUnresolved) + "|id=p|segment=1"}},
      {"duplicate",
       "S\t1\tGATTACA\nS\t1\t" + sequence + "\n" + tail,
       "GATTACA",
       {"gfa|DUPLICATE_SEGMENT|duplicate segment|line=2|id=1"}},
  };
  for (const Case& c : cases) {
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gzip ? " gzip" : ""));
      const fs::path path = temp / "long.gfa";
      if (gzip) {
        test::write_gzip(path, c.text, 1 << 18);
      } else {
        test::write_file(path, c.text);
      }
      const GraphReadResult r = read(path, temp);
      EXPECT_EQ(describe_all(r, path), c.diagnostics);
      if (c.stored.empty()) {
        EXPECT_FALSE(r.graph.segments.contains("1"));
      } else {
        EXPECT_EQ(segment_text(r.graph, "1"), c.stored);
      }
      EXPECT_EQ(segment_text(r.graph, "2"), "AC");
    }
  }
}

// A segment longer than the index holds is reported by name and not stored, whether its line is
// read whole or streamed, and whatever else is wrong with it; one at the limit is stored. The
// limit is lowered here: the index's own (SegmentIndex::kMostLength) is tried by its packing.
TEST(GfaReader, SegmentsOverTheLengthLimitAreReported) {
  test::ScratchDir temp;
  const std::size_t kLong = std::size_t{3} << 20;  // streamed: longer than a block
  struct Case {
    const char* name;
    std::string sequence;
    std::uint64_t most;
    Texts diagnostics;
  };
  const std::string too_long =
      "gfa|SEGMENT_TOO_LONG|segment is longer than the longest supported|line=2|id=1";
  const std::string bad = "gfa|INVALID_NUCLEOTIDE|invalid segment nucleotide|line=2|sym='U'";
  const std::string duplicate = "gfa|DUPLICATE_SEGMENT|duplicate segment|line=2|id=1";
  const Case cases[] = {
      {"at the limit", "ACGTA", 5, {}},
      {"over it", "ACGTAC", 5, {too_long + "|length=6|most_bases=5"}},
      {"bad base after it", "ACGTACU", 5, {bad}},
      {"streamed, at the limit", test::random_bases(kLong, 5), kLong, {}},
      {"streamed, over it",
       test::random_bases(kLong + 1, 5),
       kLong,
       {too_long + "|length=" + std::to_string(kLong + 1) +
        "|most_bases=" + std::to_string(kLong)}},
      {"streamed, bad base after it", test::random_bases(kLong + 7, 5) + "U", kLong, {bad}},
  };
  for (const Case& c : cases) {
    for (const bool first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (first ? "" : ", a duplicate"));
      const fs::path path = temp / "long.gfa";
      test::write_file(path, std::string(first ? "H" : "S\t1\tGAT") + "\nS\t1\t" + c.sequence +
                                 "\nS\t2\tAC\nP\tp\t1+,2+\t*\n");
      GraphReadOptions options;
      options.most_segment_bases = c.most;
      const GraphReadResult r = read_graph(path, Lengths{}, temp.path(), {}, options);
      // As for any segment not stored, the path's step stays unknown.
      Texts expected = c.diagnostics;
      if (!first) expected.insert(expected.begin(), duplicate);
      if (first && !c.diagnostics.empty())
        expected.push_back(std::string(kUnresolved) + "|id=p|segment=1");
      EXPECT_EQ(describe_all(r, path), expected);
      if (!first) {
        EXPECT_EQ(segment_text(r.graph, "1"), "GAT");
      } else if (c.diagnostics.empty()) {
        EXPECT_EQ(segment_text(r.graph, "1"), c.sequence);
      } else {
        EXPECT_FALSE(r.graph.segments.contains("1"));
      }
      EXPECT_EQ(segment_text(r.graph, "2"), "AC");
    }
  }
}

// --- real graphs built from real assemblies ---------------------------------------------------

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(alphabet::upper(static_cast<unsigned char>(c)));
  return text;
}

std::string spell(const Graph& graph, const TraversalRecord& record) {
  std::string out;
  for (const test::Step& step : test::read_steps(graph, record)) {
    const std::string sequence = segment_text(graph, step.segment);
    if (step.orientation == Orientation::forward) {
      out += sequence;
    } else {
      std::string reversed(sequence.size(), '\0');
      EXPECT_TRUE(alphabet::reverse_complement(sequence.data(), sequence.size(), reversed.data()));
      out += reversed;
    }
  }
  return upper(out);
}

struct RealGraph {
  const char* graph;
  const char* source;
  std::uint64_t paths;
};

// The graphs read without a diagnostic given their sources' lengths, and every path spells its
// source record exactly (letter case aside), so segment references and step texts are right.
TEST(GfaReader, RealGraphsSpellTheirSources) {
  LOOMWISE_REQUIRE_SHARED_DATA();
  const fs::path data = test::shared_data();
  const RealGraph graphs[] = {
      {"odgi-DRB1-3123/DRB1-3123.gfa", "odgi-DRB1-3123/DRB1-3123.fa.gz", 12},
      {"odgi-DRB1-3123/DRB1-3123_unsorted.gfa", "odgi-DRB1-3123/DRB1-3123.fa.gz", 12},
      {"odgi-DRB1-3123/DRB1-3123.fa.gz.seqwish.gfa", "odgi-DRB1-3123/DRB1-3123.fa.gz", 12},
      {"odgi-DRB1-3123/DRB1-3123.fa.gz.smoothxg.gfa.norm.gfa", "odgi-DRB1-3123/DRB1-3123.fa.gz",
       12},
      {"odgi-LPA/LPA.gfa", "odgi-LPA/LPA.fa.gz", 13},
  };
  test::ScratchDir temp;
  for (const RealGraph& real : graphs) {
    SCOPED_TRACE(real.graph);
    SourceSpec source;
    source.path = data / real.source;
    const SourceIndex index = index_sources({source}, {});
    EXPECT_TRUE(index.diagnostics.empty());
    EXPECT_EQ(index.compressions, Texts{"gzip"});
    std::map<std::string, std::string> sequences;
    stream_fasta(source.path,
                 [&](const std::string& name, const std::string& sequence) {
                   sequences[name] = upper(sequence);
                 },
                 {});

    // Read as stored and gzip-compressed: the same graph either way.
    const fs::path compressed = temp / "graph.gfa";
    test::write_gzip(compressed, test::read_file(data / real.graph));
    for (const fs::path& path : {data / real.graph, compressed}) {
      const GraphReadResult r = read(path, temp, index.lengths);
      EXPECT_EQ(describe_all(r, path), Texts{});
      const Graph& g = r.graph;
      EXPECT_EQ(g.gfa_version, "1.0");
      EXPECT_EQ(g.gfa_compression, path == compressed ? "gzip" : "plain");
      EXPECT_EQ(g.path_records, real.paths);
      EXPECT_EQ(g.walk_records, 0u);
      EXPECT_TRUE(g.unspecified_overlaps_as_blunt);
      EXPECT_EQ(g.identifiers.size(), real.paths);
      for (const auto& [id, records] : g.traversals) {
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(index.lengths.count(id), 1u) << id;
        const std::string spelled = spell(g, records[0]);
        EXPECT_EQ(spelled.size(), index.lengths.at(id)) << id;
        EXPECT_TRUE(spelled == sequences.at(id)) << id;
      }
    }
  }
}

}  // namespace
}  // namespace loomwise
