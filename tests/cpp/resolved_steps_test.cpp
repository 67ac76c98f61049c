/*
 * Writes lists of steps, each a record reference and an orientation, as bytes and reads them back.
 * A step's bytes depend on where the step before it ended, so a part of a list is written after
 * the end() of the part before, and the joined bytes must equal those of the whole list. Truncated
 * or overlong bytes must be reported as no list.
 */
#include "io/resolved_steps.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace loomwise {
namespace {

struct Step {
  RecordRef ref;
  Orientation orientation;
};

// Collects what the reader passes to its callback. ok takes the reader's verdict and is
// overwritten by each call, so callers can reuse one variable.
std::vector<Step> decode(std::string_view bytes, bool& ok) {
  std::vector<Step> steps;
  ok = for_each_resolved_step(bytes, [&](RecordRef ref, Orientation orientation) {
    steps.push_back(Step{ref, orientation});
  });
  return steps;
}

// The size check leaves this function before the loop could index past the shorter list; the
// calling test still goes on.
void expect_steps(const std::vector<Step>& got, const std::vector<Step>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].ref.offset, want[i].ref.offset) << i;
    EXPECT_EQ(got[i].ref.length, want[i].ref.length) << i;
    EXPECT_EQ(got[i].orientation, want[i].orientation) << i;
  }
}

// Steps forward and back through the store, far apart and adjacent, empty and at the largest
// offsets and lengths, read back as written; and a list written in parts, each part written after
// the one before, reads as the whole list written at once, wherever it is cut.
TEST(ResolvedSteps, ReadBackAsWrittenWholeOrInParts) {
  std::mt19937_64 random(3);
  // The second step ends exactly at UINT64_MAX, and the third goes back to offset 0. The fourth
  // begins where the third ends, and the fifth repeats the fourth, a step back by its own length.
  std::vector<Step> steps{{{0, 0}, Orientation::forward},
                          {{UINT64_MAX - UINT32_MAX, UINT32_MAX}, Orientation::reverse},
                          {{0, 5}, Orientation::reverse},
                          {{5, 1}, Orientation::forward},
                          {{5, 1}, Orientation::forward}};
  for (int i = 0; i < 2000; ++i) {
    // Every third offset leaps anywhere in the lower half of the range; the others lie from 20
    // before to 43 after the previous offset, so steps overlap, touch or leave gaps. The first
    // round leaps, which keeps the subtraction from wrapping below the small offset 5.
    const std::uint64_t offset =
        i % 3 == 0 ? random() >> 1 : steps.back().ref.offset + random() % 64 - 20;
    steps.push_back(Step{{offset, random() % 300},
                         random() % 2 == 0 ? Orientation::forward : Orientation::reverse});
  }
  ResolvedSteps whole;
  for (const Step& s : steps) whole.add(s.ref, s.orientation);
  EXPECT_EQ(whole.steps(), steps.size());
  bool ok = false;
  expect_steps(decode(whole.bytes(), ok), steps);
  EXPECT_TRUE(ok);

  // Cuts at 0 and at the full size leave one part empty; those at 1 and one before the end leave a
  // part of a single step.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000},
                                steps.size() - 1, steps.size()}) {
    ResolvedSteps first;
    ResolvedSteps second;
    ResolvedSteps third;  // empty: joins as nothing
    for (std::size_t i = 0; i < steps.size(); ++i) {
      (i < cut ? first : second).add(steps[i].ref, steps[i].orientation);
    }
    std::string joined;
    auto sink = [&](std::string_view bytes) { joined.append(bytes); };
    first.write_after(0, sink);
    third.write_after(first.end(), sink);
    second.write_after(first.end(), sink);
    EXPECT_EQ(joined, whole.bytes()) << "cut at " << cut;
    EXPECT_EQ(first.steps() + second.steps(), steps.size());
    // When the cut leaves second empty, the list ends where first ends, so first is asked instead.
    EXPECT_EQ((second.steps() != 0 ? second : first).end(), whole.end());
  }
}

TEST(ResolvedSteps, BytesThatAreNoListAreRefused) {
  ResolvedSteps steps;
  steps.add(RecordRef{1000, 300}, Orientation::forward);
  const std::string bytes(steps.bytes());
  bool ok = true;
  // The cuts start at 1 because no bytes at all are a valid, empty list, as checked below.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    decode(std::string_view(bytes).substr(0, cut), ok);
    EXPECT_FALSE(ok) << "cut at " << cut;
  }
  decode(std::string(11, '\xff') + '\x01', ok);  // more than 64 bits
  EXPECT_FALSE(ok);
  EXPECT_TRUE(decode("", ok).empty());
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace loomwise
