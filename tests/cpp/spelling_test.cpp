#include "engine/spelling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/cancellation.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

// The store's pages that are mapped and resident: file-backed and shared memory (a store on a
// tmpfs), read from /proc. Anonymous memory is left out: under AddressSanitizer it grows by the
// shadow of every byte of the store that is read, an eighth of the segment, whether or not the
// store's own pages are given back.
std::uint64_t mapped_store_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::uint64_t kib = 0;
  std::uint64_t total = 0;
  while (status >> key) {
    if (key == "RssFile:" || key == "RssShmem:") {
      status >> kib;
      total += kib << 10;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return total;
}

// Seals the graph, limits the store to 16 MiB resident with its pages given back, and spells
// the record, checking that it spells `bases`. Returns by how much the store's mapped pages grew
// at most while it was spelled.
std::uint64_t spelled_page_growth(Graph& graph, const TraversalRecord& record,
                                  const std::string& bases) {
  graph.sequence_spool->seal();
  graph.step_spool->seal();
  graph.sequence_spool->set_resident_limit(std::uint64_t{16} << 20);
  graph.sequence_spool->release_pages();

  Cancellation cancellation;
  Speller speller(graph, cancellation);
  const std::uint64_t before = mapped_store_bytes();
  std::uint64_t peak = before;
  std::uint64_t offset = 0;
  bool same = true;
  speller.spell_chunks(record, [&](std::string_view chunk) {
    same = same && bases.compare(offset, chunk.size(), chunk) == 0;
    offset += chunk.size();
    peak = std::max(peak, mapped_store_bytes());
  });
  EXPECT_TRUE(same);
  EXPECT_EQ(offset, bases.size());
  return peak - before;
}

// One segment far longer than the store's resident limit: while it is spelled, no more of the
// store's pages stay resident than about the limit, and every base still arrives.
TEST(Speller, OneLongSegmentKeepsFewPagesResident) {
  const test::ScratchDir dir;
  Graph graph;
  graph.sequence_spool = std::make_shared<Spool>(dir.path());
  graph.step_spool = std::make_shared<Spool>(dir.path());
  const std::string bases = test::random_bases(std::size_t{96} << 20, 3);
  graph.segments.insert("1", graph.sequence_spool->append(bases));
  const TraversalRecord record{RecordType::walk, graph.step_spool->append(">1"), {}, {}};
  // The limit and a piece, with room for the pages of the program's own files: far below the
  // 96 MiB the segment's pages would take.
  EXPECT_LT(spelled_page_growth(graph, record, bases), std::uint64_t{40} << 20);
}

// Many short segments, together far more than the limit: the speller gives the store's pages
// back as the bytes it hands on add up, not only within one long segment.
TEST(Speller, ManyShortSegmentsKeepFewPagesResident) {
  const test::ScratchDir dir;
  Graph graph;
  graph.sequence_spool = std::make_shared<Spool>(dir.path());
  graph.step_spool = std::make_shared<Spool>(dir.path());
  constexpr std::size_t kSegment = 1000;
  const std::string bases = test::random_bases(std::size_t{96} << 20, 5);
  std::string steps;
  for (std::size_t at = 0, name = 1; at < bases.size(); at += kSegment, ++name) {
    graph.segments.insert(std::to_string(name),
                          graph.sequence_spool->append(bases.substr(at, kSegment)));
    steps += ">" + std::to_string(name);
  }
  const TraversalRecord record{RecordType::walk, graph.step_spool->append(steps), {}, {}};
  EXPECT_LT(spelled_page_growth(graph, record, bases), std::uint64_t{40} << 20);
}

// What the graph reader never hands on is refused, not spelled: a store that is still being
// written (no view of it exists yet), and a reverse step over a byte without a complement.
TEST(Speller, RefusesAnUnsealedStoreAndBasesWithoutComplement) {
  const test::ScratchDir dir;
  Graph graph;
  graph.sequence_spool = std::make_shared<Spool>(dir.path());
  graph.step_spool = std::make_shared<Spool>(dir.path());
  graph.segments.insert("1", graph.sequence_spool->append("ACGU"));
  const TraversalRecord forward{RecordType::walk, graph.step_spool->append(">1"), {}, {}};
  const TraversalRecord reverse{RecordType::walk, graph.step_spool->append("<1"), {}, {}};
  graph.step_spool->seal();
  Cancellation cancellation;
  Speller speller(graph, cancellation);
  std::string out;
  try {
    speller.spell_into(forward, out);
    FAIL() << "spelled from an unsealed store";
  } catch (const TempStoreError& e) {
    EXPECT_EQ(e.reason(), "spool is not sealed");
  }
  graph.sequence_spool->seal();
  speller.spell_into(forward, out);
  EXPECT_EQ(out, "ACGU");
  try {
    speller.spell_into(reverse, out);
    FAIL() << "complemented U";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid nucleotide");
  }
}

}  // namespace
}  // namespace loomwise
