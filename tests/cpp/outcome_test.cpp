// What an outcome tells beyond its stored fields: how much of its source an identical graph
// holds, and how far a graph runs past its source's end.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/outcome.hpp"

namespace loomwise {
namespace {

Outcome outcome(OutcomeStatus status, std::uint64_t source_length, std::uint64_t graph_length,
                std::uint64_t addressed) {
  Outcome o;
  o.status = status;
  o.source_length = source_length;
  o.graph_length = graph_length;
  o.addressed_source_bases = addressed;
  return o;
}

TEST(Outcome, EmbeddedBasesOfIdenticalOutcomesOnly) {
  // A whole path, ranged walks with gaps, a walk without range that spells a prefix.
  EXPECT_EQ(embedded_bases(outcome(OutcomeStatus::IDENTICAL, 100, 100, 100)), 100u);
  EXPECT_EQ(embedded_bases(outcome(OutcomeStatus::IDENTICAL, 200, 60, 60)), 60u);
  EXPECT_EQ(embedded_bases(outcome(OutcomeStatus::IDENTICAL, 20, 8, 20)), 8u);
  for (const OutcomeStatus status :
       {OutcomeStatus::DIVERGENT, OutcomeStatus::MISSING_PATH, OutcomeStatus::MISSING_SOURCE}) {
    EXPECT_EQ(embedded_bases(outcome(status, 20, 8, 20)), std::nullopt);
  }
}

TEST(Outcome, BasesPastSourceEndOnlyWhenTheFirstDifferenceIsOne) {
  const DivergenceSite site{"1", Orientation::forward, 5, 5};
  // The first difference is the first base past a 4-base source: 2 more follow it.
  Outcome over = outcome(OutcomeStatus::DIVERGENT, 4, 6, 4);
  over.divergence_position = 4;
  over.divergence_site = site;
  EXPECT_EQ(bases_past_source_end(over), 2u);
  // Longer than its source, but the first difference lies inside it.
  Outcome inside = over;
  inside.divergence_position = 3;
  EXPECT_EQ(bases_past_source_end(inside), std::nullopt);
  // A path that stops short.
  Outcome short_path = outcome(OutcomeStatus::DIVERGENT, 6, 3, 6);
  short_path.divergence_position = 3;
  EXPECT_EQ(bases_past_source_end(short_path), std::nullopt);
  // A walk that overruns a range ending at the source's end: the range's difference.
  Outcome range = outcome(OutcomeStatus::DIVERGENT, 10, 7, 5);
  range.divergence_position = 10;
  range.divergence_site = site;
  range.range_lengths = RangeLengths{5, 7};
  range.range_mismatch_position = 10;
  EXPECT_EQ(bases_past_source_end(range), std::nullopt);
  EXPECT_EQ(bases_past_source_end(outcome(OutcomeStatus::IDENTICAL, 4, 4, 4)), std::nullopt);
}

}  // namespace
}  // namespace loomwise
