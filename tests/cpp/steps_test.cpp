#include "io/steps.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "io/gfa_reader.hpp"
#include "step_support.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

using test::parse_steps;
using test::read_steps;
using Steps = std::vector<test::Step>;
constexpr Orientation F = Orientation::forward;
constexpr Orientation R = Orientation::reverse;
constexpr RecordType P = RecordType::path;
constexpr RecordType W = RecordType::walk;

// Names are taken as written: only the grammar's own marks split them.
TEST(Steps, WalkGrammar) {
  // An empty walk is a valid list of no steps, whereas PathGrammar rejects an empty path.
  EXPECT_EQ(parse_steps(W, ""), Steps{});
  EXPECT_EQ(parse_steps(W, ">a<b"), (Steps{{"a", F}, {"b", R}}));
  EXPECT_EQ(parse_steps(W, ">a,b"), (Steps{{"a,b", F}}));
  EXPECT_EQ(parse_steps(W, "> x <+y-"), (Steps{{" x ", F}, {"+y-", R}}));
  EXPECT_EQ(parse_steps(W, ">s1<s2>s1"), (Steps{{"s1", F}, {"s2", R}, {"s1", F}}));
  for (const char* bad : {"a>b", ">", "><a", ">a<", "<<", " >a"}) {
    EXPECT_FALSE(parse_steps(W, bad)) << bad;
  }
}

TEST(Steps, PathGrammar) {
  EXPECT_EQ(parse_steps(P, "a+,b-"), (Steps{{"a", F}, {"b", R}}));
  // The last sign gives the orientation; the one before it belongs to the name.
  EXPECT_EQ(parse_steps(P, "a-+"), (Steps{{"a-", F}}));
  EXPECT_EQ(parse_steps(P, "a b+,>c-"), (Steps{{"a b", F}, {">c", R}}));
  for (const char* bad : {"", "a+,", ",a+", "a+,,b+", "a", "+", "a*", "a+,b"}) {
    EXPECT_FALSE(parse_steps(P, bad)) << '"' << bad << '"';
  }
}

// The visitors see the same steps as the owning parsers, and stop at the first fault.
TEST(Steps, VisitorsMatchTheParsers) {
  std::vector<std::string> seen;
  const bool ok = for_each_path_step("1+,22-,333+", [&](StepView s) {
    seen.push_back(std::string(s.segment) + (s.orientation == F ? "+" : "-"));
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen, (std::vector<std::string>{"1+", "22-", "333+"}));
  int visits = 0;
  // The first step is visited before the missing sign on "2" is found, so a visitor may already
  // have acted on steps of a text that is then rejected.
  EXPECT_FALSE(for_each_path_step("1+,2", [&](StepView) { ++visits; }));
  EXPECT_EQ(visits, 1);
  visits = 0;
  EXPECT_FALSE(for_each_walk_step(">1<2>", [&](StepView) { ++visits; }));
  EXPECT_EQ(visits, 2);
}

// The numbered readers see the same steps and verdicts as the plain ones, and give each name
// its value exactly when it is all digits, 19 at most, and not all zeros: names of every length
// around the word of eight bytes, with leading zeros, digits then other bytes, values near the
// top, lists that end less than eight bytes after a name and lists that do not, and broken lists.
TEST(Steps, NumberedReadersGiveNamesTheirValues) {
  std::vector<std::string> names = {"0", "00", "007", "1", "12a", "a12", "9x9", "18446744073709551615",
                                    "1844674407370955161", "9999999999999999999", "+", "0-1"};
  for (int digits = 1; digits <= 21; ++digits) {
    std::string name;
    for (int i = 0; i < digits; ++i) name += static_cast<char>('1' + (i * 7 + digits) % 9);
    names.push_back(name);
    names.push_back(name + "z");
  }
  const auto expected = [](const std::string& name) -> std::uint64_t {
    std::uint64_t value = 0;
    if (name.size() > 19 || !parse_unsigned_decimal(name, value)) return 0;
    return value;
  };
  for (const RecordType type : {P, W}) {
    for (const std::string& name : names) {
      for (const std::string& after : {std::string(), std::string(type == P ? ",5+" : ">5"),
                                       std::string(type == P ? ",123456789-" : "<123456789")}) {
        const std::string text = (type == P ? name + "-" : "<" + name) + after;
        std::vector<std::string> plain;
        std::vector<std::string> numbered;
        const bool plain_ok = for_each_step(type, text, [&](StepView s) {
          plain.push_back(std::string(s.segment) + (s.orientation == F ? "+" : "-"));
        });
        const auto visit = [&](StepView s, std::uint64_t number) {
          numbered.push_back(std::string(s.segment) + (s.orientation == F ? "+" : "-"));
          EXPECT_EQ(number, expected(std::string(s.segment))) << text;
        };
        const bool numbered_ok = type == P ? for_each_numbered_path_step(text, visit)
                                           : for_each_numbered_walk_step(text, visit);
        EXPECT_EQ(numbered_ok, plain_ok) << text;
        EXPECT_EQ(numbered, plain) << text;
      }
    }
  }
}

TEST(Steps, SegmentPosition) {
  // Positions count from 1 in the forward direction: with length 10, offset 0 gives 1 forward and
  // 10 - 0 = 10 in reverse.
  EXPECT_EQ(segment_position(F, 0, 10), 1u);
  EXPECT_EQ(segment_position(F, 9, 10), 10u);
  EXPECT_EQ(segment_position(R, 0, 10), 10u);
  EXPECT_EQ(segment_position(R, 9, 10), 1u);
}

// Stored step texts are parsed by the grammar of their record type; a text that did not parse
// when read is stored all the same and fails here.
TEST(Steps, ReadStepsFromTheStepSpool) {
  test::ScratchDir dir;
  Graph graph;
  graph.step_spool = std::make_shared<Spool>(dir.path());
  const TraversalRecord path{RecordType::path, graph.step_spool->append("s1+,s2-"), {}, {}};
  const TraversalRecord walk{RecordType::walk, graph.step_spool->append(">s1<s2"), 0, 5};
  const TraversalRecord empty_walk{RecordType::walk, graph.step_spool->append(""), {}, {}};
  const TraversalRecord broken{RecordType::path, graph.step_spool->append("s1+,"), {}, {}};
  // Reuses the path's stored bytes, "s1+,s2-", under the walk type; they don't begin with '>' or
  // '<', so the walk grammar refuses them.
  const TraversalRecord misread{RecordType::walk, path.steps, {}, {}};
  EXPECT_EQ(read_steps(graph, path), (Steps{{"s1", F}, {"s2", R}}));
  EXPECT_EQ(read_steps(graph, walk), (Steps{{"s1", F}, {"s2", R}}));
  EXPECT_EQ(read_steps(graph, empty_walk), Steps{});
  for (const TraversalRecord* bad : {&broken, &misread}) {
    try {
      read_steps(graph, *bad);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "malformed indexed traversal");
    }
  }
}

}  // namespace
}  // namespace loomwise
