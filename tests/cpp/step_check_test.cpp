#include "io/step_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/gfa_reader.hpp"
#include "io/segment_index.hpp"
#include "io/steps.hpp"
#include "step_support.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

namespace fs = std::filesystem;

// A list of `count` steps over segments 1..known (and one unknown name where asked), long
// enough to be shared out.
std::string step_list(RecordType type, std::uint64_t count, std::uint64_t unknown_at) {
  std::string text;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string name = i == unknown_at ? "u" + std::to_string(i) : std::to_string(i % 97 + 1);
    if (type == RecordType::path) {
      if (i > 0) text += ',';
      text += name + (i % 3 == 0 ? '-' : '+');
    } else {
      text += (i % 3 == 0 ? '<' : '>') + name;
    }
  }
  return text;
}

SegmentIndex known_segments() {
  SegmentIndex index;
  for (std::uint64_t n = 1; n <= 97; ++n) index.insert(std::to_string(n), RecordRef{n, 1});
  return index;
}

void expect_same(const StepCheck& a, const StepCheck& b, const std::string& label) {
  EXPECT_EQ(a.parsed, b.parsed) << label;
  EXPECT_EQ(a.steps, b.steps) << label;
  if (a.parsed) {
    EXPECT_EQ(a.unknown, b.unknown) << label;
  }
}

// Every kind of break, placed at the start, in the middle, near the pieces' cuts and at the end
// of a long list: the shared check answers as one pass does.
TEST(StepCheckThreads, PiecesAnswerAsOnePass) {
  const SegmentIndex index = known_segments();
  StepChecker alone(index, 0);
  StepChecker two(index, 1);
  StepChecker eight(index, 7);
  EXPECT_EQ(alone.workers(), 0u);
  const std::uint64_t count = 80000;  // 230-310 KB: up to four pieces
  for (const RecordType type : {RecordType::path, RecordType::walk}) {
    const std::string base = step_list(type, count, UINT64_MAX);
    const std::vector<std::string> breaks =
        type == RecordType::path ? std::vector<std::string>{",", ",,", "x", "+", ",+"}
                                 : std::vector<std::string>{">", "<<", "x", "><", ""};
    std::vector<std::size_t> places{0, base.size()};
    // The cuts fall at or just after the halves and quarters.
    for (std::size_t part = 1; part < 8; ++part) {
      const std::size_t at = base.size() / 8 * part;
      places.insert(places.end(), {at - 1, at, at + 1, at + 3});
    }
    for (const std::size_t at : places) {
      for (const std::string& broken : breaks) {
        const std::string text = base.substr(0, at) + broken + base.substr(at);
        const std::string label =
            std::string(record_type_name(type)) + " at " + std::to_string(at) + " '" + broken + "'";
        const StepCheck one = alone.check(type, text);
        expect_same(one, two.check(type, text), label);
        expect_same(one, eight.check(type, text), label);
      }
    }
    // The steps looked up are the same bytes however many pieces wrote them, and name the
    // segments of the text; none are written when a step is unknown.
    for (const std::uint64_t unknown_at : {std::uint64_t{0}, count / 2, count - 1, UINT64_MAX}) {
      const std::string text = step_list(type, count, unknown_at);
      const std::string label = "unknown at " + std::to_string(unknown_at);
      ResolvedSteps by_one;
      const StepCheck one = alone.check(type, text, &by_one);
      EXPECT_TRUE(one.parsed);
      EXPECT_EQ(one.steps, count);
      EXPECT_EQ(one.unknown, unknown_at != UINT64_MAX);
      EXPECT_EQ(one.resolved, unknown_at == UINT64_MAX);
      for (StepChecker* shared : {&two, &eight}) {
        ResolvedSteps by_pieces;
        const StepCheck answer = shared->check(type, text, &by_pieces);
        expect_same(one, answer, label);
        EXPECT_EQ(answer.resolved, one.resolved) << label;
        EXPECT_FALSE(answer.streamed) << label;
        if (one.resolved) {
          // Shared out: the pieces' steps are joined in the checker's own buffer.
          EXPECT_TRUE(by_pieces.bytes().empty()) << label;
          EXPECT_EQ(shared->resolved_bytes(by_pieces), by_one.bytes()) << label;
        }
      }
      if (!one.resolved) continue;
      std::uint64_t i = 0;
      for_each_resolved_step(by_one.bytes(), [&](RecordRef ref, Orientation orientation) {
        EXPECT_EQ(ref.offset, i % 97 + 1);
        EXPECT_EQ(orientation, i % 3 == 0 ? Orientation::reverse : Orientation::forward);
        ++i;
      });
      EXPECT_EQ(i, count);
    }
  }
  // A number written with leading zeros finds its segment but is kept as text: the segment's
  // entry would give its name back without them.
  for (const char* text : {">1>002>3", "1+,002-"}) {
    const RecordType type = text[0] == '>' ? RecordType::walk : RecordType::path;
    ResolvedSteps steps;
    const StepCheck answer = alone.check(type, text, &steps);
    EXPECT_TRUE(answer.parsed && !answer.unknown) << text;
    EXPECT_FALSE(answer.resolved) << text;
  }
}

// The steps of `text` looked up one by one, as one pass writes them.
std::string looked_up(const SegmentIndex& index, RecordType type, std::string_view text) {
  ResolvedSteps steps;
  for_each_step(type, text, [&](StepView step) {
    RecordRef ref;
    if (index.find(step.segment, ref)) steps.add(ref, step.orientation);
  });
  return std::string(steps.bytes());
}

// A list long enough to stream hands its steps to the sink piece by piece: the same bytes as
// one pass, whatever the number of threads and however few pieces may wait to be handed on;
// when a step is unknown, the sink has had exactly the pieces before it, the same for every
// number of threads.
TEST(StepCheckThreads, LongListsStreamTheirStepsInOrder) {
  const SegmentIndex index = known_segments();
  StepChecker alone(index, 0);
  StepChecker two(index, 1);
  StepChecker eight(index, 7);
  const std::uint64_t count = 2'000'000;  // 7-8 MB: pieces beyond the window of any checker
  for (const RecordType type : {RecordType::path, RecordType::walk}) {
    const std::string whole = looked_up(index, type, step_list(type, count, UINT64_MAX));
    for (const std::uint64_t unknown_at : {UINT64_MAX, std::uint64_t{0}, count / 2, count - 1}) {
      const std::string text = step_list(type, count, unknown_at);
      ASSERT_TRUE(StepChecker::streams(text.size()));
      const std::string label =
          std::string(record_type_name(type)) + " unknown at " + std::to_string(unknown_at);
      std::string first_sunk;
      for (StepChecker* checker : {&alone, &two, &eight}) {
        std::string sunk;
        std::size_t handed = 0;
        const StepChecker::Sink sink = [&](std::string_view bytes) {
          sunk.append(bytes);
          ++handed;
        };
        ResolvedSteps resolved;
        const StepCheck answer = checker->check(type, text, &resolved, &sink);
        EXPECT_TRUE(answer.parsed) << label;
        EXPECT_EQ(answer.steps, count) << label;
        EXPECT_EQ(answer.unknown, unknown_at != UINT64_MAX) << label;
        EXPECT_EQ(answer.resolved, unknown_at == UINT64_MAX) << label;
        EXPECT_TRUE(answer.streamed) << label;
        EXPECT_TRUE(resolved.bytes().empty()) << label;
        if (answer.resolved) {
          EXPECT_EQ(sunk, whole) << label;
          EXPECT_GT(handed, 6u) << label;  // in pieces, not at the end in one
        } else {
          EXPECT_EQ(whole.compare(0, sunk.size(), sunk), 0) << label;
          EXPECT_LT(sunk.size(), whole.size()) << label;
        }
        if (checker == &alone) {
          first_sunk = sunk;
        } else {
          EXPECT_EQ(sunk, first_sunk) << label;
        }
      }
    }
  }
}

// The caller's poll runs between the pieces of a long list, started or checked at once; what
// it throws ends the check once the pieces taken are done, and so does what the sink throws.
// The checker answers the next list as if nothing had happened.
TEST(StepCheckThreads, PollAndSinkFailuresEndALongCheckCleanly) {
  const SegmentIndex index = known_segments();
  const std::string text = step_list(RecordType::walk, 2'000'000, UINT64_MAX);
  const std::string whole = looked_up(index, RecordType::walk, text);
  for (const unsigned workers : {0u, 1u, 7u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    StepChecker checker(index, workers);
    std::string sunk;
    const StepChecker::Sink sink = [&](std::string_view bytes) { sunk.append(bytes); };
    std::size_t polls = 0;
    const StepChecker::Poll count_polls = [&] { ++polls; };
    ResolvedSteps resolved;
    EXPECT_TRUE(checker.check(RecordType::walk, text, &resolved, &sink, &count_polls).resolved);
    EXPECT_GE(polls, 1u);
    EXPECT_EQ(sunk, whole);

    struct Stop {};
    const StepChecker::Poll stop = [] { throw Stop{}; };
    EXPECT_THROW(checker.check(RecordType::walk, text, &resolved, &sink, &stop), Stop);
    if (workers > 0) {
      checker.start(RecordType::walk, text, &resolved, &sink);
      EXPECT_THROW(checker.finish(&stop), Stop);
    }
    const StepChecker::Sink full = [](std::string_view) { throw std::runtime_error("disk full"); };
    EXPECT_THROW(checker.check(RecordType::walk, text, &resolved, &full), std::runtime_error);

    sunk.clear();
    const StepCheck again = checker.check(RecordType::walk, text, &resolved, &sink);
    EXPECT_TRUE(again.resolved && again.streamed);
    EXPECT_EQ(again.steps, 2'000'000u);
    EXPECT_EQ(sunk, whole);
  }
}

std::vector<std::string> describe_all(const GraphReadResult& result) {
  std::vector<std::string> out;
  for (const Diagnostic& d : result.diagnostics) out.push_back(test::describe(d));
  return out;
}

// A graph with long traversals and problems spread through it: broken step lists, unknown
// segments (some defined later, some never), duplicates, bad ranges and overlaps, segments
// between the traversals. Its diagnostics, in file order with their lines, and its records are
// the same whatever the number of threads.
TEST(GfaReaderThreads, DiagnosticsStayInFileOrder) {
  const test::ScratchDir temp;
  std::string gfa = "H\tVN:Z:1.1\n";
  for (int n = 1; n <= 97; ++n) gfa += "S\t" + std::to_string(n) + "\tACGT\n";
  const std::uint64_t count = 60000;
  for (int i = 0; i < 24; ++i) {
    const RecordType type = i % 2 == 0 ? RecordType::path : RecordType::walk;
    std::string steps = step_list(type, count, i % 5 == 1 ? count / 3 * (i % 3) : UINT64_MAX);
    if (i % 4 == 3)
      steps.insert(steps.size() / 7 * (i % 7), type == RecordType::path ? ",," : "><");
    if (i % 6 == 5) steps += type == RecordType::path ? "," : ">";
    if (i % 8 == 2) gfa += "S\t" + std::to_string(i) + "\tACGN\n";         // a duplicate
    if (i % 8 == 4) gfa += "S\tu" + std::to_string(count / 3) + "\tAC\n";  // resolves some
    if (i % 7 == 6) gfa += "L\t1\t+\t2\t+\t3M\n";
    if (type == RecordType::path) {
      const std::string name = i % 9 == 0 ? "p" : "p" + std::to_string(i);
      gfa += "P\t" + name + "\t" + steps + "\t" + (i % 10 == 4 ? "1M" : "*") + "\n";
    } else {
      const std::string range = i % 5 == 0 ? "\t5\t3\t" : "\t0\t10\t";
      gfa += "W\ts\t" + std::to_string(i % 3 == 0 ? 1 : i) + "\tchr" + range + steps + "\n";
    }
  }
  gfa += "S\tbad\tAXGT\nP\tlast\t1+,zz-\t*\n";
  // A long path with a jump, which is not checked, then two long records back to back, the
  // last one ending the file without a line feed.
  std::string jumps = step_list(RecordType::path, count, UINT64_MAX);
  jumps[jumps.find("+,") + 1] = ';';
  gfa += "P\tjumps\t" + jumps + "\t*\n";
  gfa += "P\tp\t" + step_list(RecordType::path, count, 7) + "\t*\n";
  gfa += "W\ts\t5\tchr\t*\t*\t" + step_list(RecordType::walk, count, UINT64_MAX);
  const fs::path file = temp / "spread.gfa";
  test::write_gzip(file, gfa);
  const std::map<std::string, std::uint64_t> lengths{{"s#1#chr", 8}};

  std::vector<std::string> first;
  std::vector<std::string> first_records;
  for (const std::uint64_t threads : {1, 2, 8}) {
    GraphReadOptions options;
    options.threads = threads;
    const GraphReadResult result = read_graph(file, lengths, temp.path(), {}, options);
    const std::vector<std::string> described = describe_all(result);
    // Where each record's steps are stored, whether they were looked up, and the steps.
    std::vector<std::string> records;
    for (const auto& [id, list] : result.graph.traversals) {
      for (const TraversalRecord& record : list) {
        records.push_back(std::to_string(record.steps.offset) + (record.resolved ? " r " : " t ") +
                          test::step_text(result.graph, record));
      }
    }
    if (threads == 1) {
      first = described;
      first_records = records;
      EXPECT_GE(first.size(), 20u);
      // Both forms are read: lists looked up, and lists kept as text.
      const auto looked_up = std::count_if(records.begin(), records.end(), [](const auto& r) {
        return r.find(" r ") != std::string::npos;
      });
      EXPECT_GT(looked_up, 0);
      EXPECT_LT(looked_up, static_cast<std::ptrdiff_t>(records.size()));
      continue;
    }
    EXPECT_EQ(described, first) << threads << " threads";
    EXPECT_EQ(records, first_records) << threads << " threads";
  }

  // Damage met while the next line is read, with a long list still being checked: the error
  // ends the reading, and the workers are done with the line's bytes before they are freed.
  std::string damaged = test::read_file(file);
  damaged.resize(damaged.size() / 2);
  const fs::path cut = temp / "cut.gfa";
  test::write_file(cut, damaged);
  for (const std::uint64_t threads : {1, 2, 8}) {
    GraphReadOptions options;
    options.threads = threads;
    EXPECT_THROW(read_graph(cut, lengths, temp.path(), {}, options), std::runtime_error)
        << threads << " threads";
  }
}

}  // namespace
}  // namespace loomwise
