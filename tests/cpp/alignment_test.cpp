/*
 * Tests align() against hand-worked cases and against a slow, plain wavefront written here as a
 * yardstick. Random pairs from random_text and mutate go through both, and expect_same compares
 * every counter as well as the number of cells. The number of cells is therefore part of what is
 * tested: an align() that finds the right counts but visits a different number of cells fails.
 * Further tests tie the cells to a closed formula, show that the limit is exact to one cell, and
 * cancel an alignment before and during the call.
 */
#include "engine/alignment.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/alphabet.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

// Front 0 costs 1 cell, each full front i costs 2i + 1, and the last front stops at diagonal t
// after t + d + 1 cells; the sum is d * d + d + 1 + t. The difference t must be signed because the
// graph may be longer: ACGT against ACGTT has d = 1 and t = -1, so 2 cells, while the swapped pair
// has t = 1 and costs 4.
std::uint64_t cost_formula(std::uint64_t d, const std::string& source, const std::string& graph) {
  const auto t = static_cast<std::int64_t>(source.size()) - static_cast<std::int64_t>(graph.size());
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(d * d + d + 1) + t);
}

// The wavefront algorithm written out plainly: every entry with all five counters, every
// candidate slid base by base, the best kept by the stated tie-break.
AlignmentResult reference_align(const std::string& s, const std::string& g, std::uint64_t max_cells,
                                const Cancellation* cancellation) {
  // The farthest point reached on one diagonal: x source bases are consumed, and x - k graph bases
  // on diagonal k. The counters belong to the path that led there, so no traceback is needed.
  struct Entry {
    std::int64_t x;
    EditCounts c;
  };
  using Front = std::vector<std::optional<Entry>>;
  const auto n = static_cast<std::int64_t>(s.size());
  const auto m = static_cast<std::int64_t>(g.size());
  const std::int64_t t = n - m;
  auto up = [](char c) { return alphabet::upper(static_cast<unsigned char>(c)); };
  auto amb = [](char c) { return is_ambiguous(static_cast<unsigned char>(c)); };
  // Takes the entry by value, so the predecessor in the previous front stays intact for the other
  // diagonals that start from it. A matched column with an ambiguous base on both sides still adds
  // only one to ambiguous_columns.
  auto slide = [&](Entry e, std::int64_t k) {
    while (e.x < n && e.x - k < m && up(s[e.x]) == up(g[e.x - k])) {
      ++e.c.matched;
      e.c.ambiguous_columns += amb(s[e.x]) || amb(g[e.x - k]);
      ++e.x;
    }
    return e;
  };
  // The first diagonal already costs one cell, so a limit of 0 gives no counts even for two empty
  // sequences.
  if (max_cells == 0) return {};
  Entry first = slide(Entry{0, {}}, 0);
  // Reaching the end of the source is not enough: with n < m the slide may stop there while graph
  // bases remain, which still need edits.
  if (first.x == n && n == m) return {first.c, 1};
  std::uint64_t cells = 1;
  Front prev{first};
  // n + m edits are always enough, since every source base can be dropped and every graph base
  // added.
  for (std::int64_t d = 1; d <= n + m; ++d) {
    // Checked at the start of each front, so a flag set beforehand stops even the smallest pair
    // that needs an edit.
    if (cancellation && cancellation->cancelled()) throw Cancelled();
    Front cur(static_cast<std::size_t>(2 * d + 1));
    // The previous front covers diagonals -(d - 1) to d - 1, hence the offset d - 1, one less than
    // the offset used for cur. Diagonals beyond it have no predecessor, and the empty value is
    // static so that the returned reference stays valid.
    auto at = [&](std::int64_t k) -> const std::optional<Entry>& {
      static const std::optional<Entry> none;
      if (k < -(d - 1) || k > d - 1) return none;
      return prev[static_cast<std::size_t>(k + d - 1)];
    };
    for (std::int64_t k = -d; k <= d; ++k) {
      if (cancellation && cells % 4096 == 0 && cancellation->cancelled()) throw Cancelled();
      // Cells are counted before it is known whether the diagonal can be reached, so empty entries
      // cost as much as others. An empty source against ACG takes 1 + 3 + 5 + 1 = 10 cells, and a
      // limit of 9 yields no counts.
      if (++cells > max_cells) return {};
      std::optional<Entry> best;
      auto consider = [&](std::optional<Entry> candidate) {
        if (!candidate) return;
        Entry e = slide(*candidate, k);
        // Only a strictly farther candidate replaces the best, so ties go to the one offered
        // first: substitution, then source only, then graph only. For AT against TA all three
        // reach x = 2 on diagonal 0 at d = 2, and the result is two substitutions. Reordering the
        // blocks below would change the counts.
        if (!best || e.x > best->x) best = e;
      };
      if (const auto& p = at(k); p) {
        const std::int64_t x = p->x, y = x - k;
        if (x < n && y < m && up(s[x]) != up(g[y])) {
          Entry e{x + 1, p->c};
          ++e.c.substituted;
          e.c.ambiguous_columns += amb(s[x]) || amb(g[y]);
          consider(e);
        }
      }
      // Consuming a source base alone raises x - y by one, so the predecessor lies on diagonal k -
      // 1.
      if (const auto& p = at(k - 1); p) {
        const std::int64_t x = p->x;
        if (x < n) {
          Entry e{x + 1, p->c};
          ++e.c.source_only;
          e.c.ambiguous_columns += amb(s[x]);
          consider(e);
        }
      }
      // Consuming a graph base alone leaves x as it is and lowers x - y by one. The graph position
      // must be worked out with the predecessor's diagonal, k + 1, not with k.
      if (const auto& p = at(k + 1); p) {
        const std::int64_t x = p->x, y = x - (k + 1);
        if (y < m) {
          Entry e{x, p->c};
          ++e.c.graph_only;
          e.c.ambiguous_columns += amb(g[y]);
          consider(e);
        }
      }
      cur[static_cast<std::size_t>(k + d)] = best;
      // On diagonal t, x == n implies that the graph is used up too, as y = n - t = m. Returning
      // here leaves the diagonals above t uncounted, which is where the t in cost_formula comes
      // from.
      if (best && k == t && best->x == n) return {best->c, cells};
    }
    prev = std::move(cur);
  }
  return {};
}

// A failed ASSERT leaves only this helper, not the test that called it, so loops that should stop
// at the first difference have to ask HasFailure themselves.
void expect_same(const AlignmentResult& got, const AlignmentResult& want) {
  EXPECT_EQ(got.cells, want.cells);
  ASSERT_EQ(got.counts.has_value(), want.counts.has_value());
  if (!want.counts) return;
  EXPECT_EQ(got.counts->matched, want.counts->matched);
  EXPECT_EQ(got.counts->substituted, want.counts->substituted);
  EXPECT_EQ(got.counts->source_only, want.counts->source_only);
  EXPECT_EQ(got.counts->graph_only, want.counts->graph_only);
  EXPECT_EQ(got.counts->ambiguous_columns, want.counts->ambiguous_columns);
}

// Room for 999 edits between sequences of equal length, which cost 999,001 cells.
constexpr std::uint64_t kPlenty = 1'000'000;

std::string upper_cased(std::string text) {
  for (char& c : text) c = static_cast<char>(alphabet::upper(static_cast<unsigned char>(c)));
  return text;
}

std::string lower_cased(std::string text) {
  // Changes A to Z only, so bytes such as 0xC1 stay as they are and the result still matches the
  // input column by column.
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

struct Case {
  const char* source;
  const char* graph;
  std::uint64_t max_cells;
  bool empty;         // the limit is reached
  EditCounts counts;  // matched, substituted, source_only, graph_only, ambiguous_columns
  std::uint64_t cells;
};

TEST(Align, EdgeCases) {
  const Case cases[] = {
      {"", "", 0, true, {}, 0},
      {"ACGT", "ACGT", 0, true, {}, 0},
      {"", "", 1, false, {0, 0, 0, 0, 0}, 1},
      {"ACGT", "acgt", 1, false, {4, 0, 0, 0, 0}, 1},
      {"acgt", "ACGT", 1, false, {4, 0, 0, 0, 0}, 1},
      {"NNNN", "NNNN", kPlenty, false, {4, 0, 0, 0, 4}, 1},
      {"A", "C", kPlenty, false, {0, 1, 0, 0, 0}, 3},
      {"ACGT", "ACGA", 100, false, {3, 1, 0, 0, 0}, 3},
      {"ACGT", "ACGA", 2, true, {}, 0},
      {"ACGT", "ACGTT", kPlenty, false, {4, 0, 0, 1, 0}, 2},
      {"ACGTT", "ACGT", kPlenty, false, {4, 0, 1, 0, 0}, 4},
      {"", "ACG", kPlenty, false, {0, 0, 0, 3, 0}, 10},
      {"", "ACG", 10, false, {0, 0, 0, 3, 0}, 10},
      {"", "ACG", 9, true, {}, 0},
      {"AT", "TA", kPlenty, false, {0, 2, 0, 0, 0}, 7},
      {"AC", "CA", 5, true, {}, 0},
      {"AC", "CA", 7, false, {0, 2, 0, 0, 0}, 7},
      {"ACGN", "ACGT", kPlenty, false, {3, 1, 0, 0, 1}, 3},
      {"GATTACA", "GATACA", kPlenty, false, {6, 0, 1, 0, 0}, 4},
      {"ACGTACGT", "TACGTACG", kPlenty, false, {7, 0, 1, 1, 0}, 7},
      // Ambiguity codes are no wildcards, and case folding touches a..z only.
      {"N", "A", kPlenty, false, {0, 1, 0, 0, 1}, 3},
      {"@", "`", kPlenty, false, {0, 1, 0, 0, 1}, 3},
      {"\xC1", "\xE1", kPlenty, false, {0, 1, 0, 0, 1}, 3},
      {"{", "[", kPlenty, false, {0, 1, 0, 0, 1}, 3},
      // Column kinds of ambiguous bases: source only, graph only, substitution either way.
      {"ACNGT", "ACGT", kPlenty, false, {4, 0, 1, 0, 1}, 4},
      {"ACGT", "ACrGT", kPlenty, false, {4, 0, 0, 1, 1}, 2},
      {"ACGTA", "ACrTA", kPlenty, false, {4, 1, 0, 0, 1}, 3},
      {"ACyTA", "ACgTA", kPlenty, false, {4, 1, 0, 0, 1}, 3},
  };
  // The table is checked against the reference as well, so a mistake shared by align() and the
  // reference does not pass unnoticed here.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " / " + c.graph + " / " + std::to_string(c.max_cells));
    const AlignmentResult r = align(c.source, c.graph, c.max_cells, nullptr);
    AlignmentResult want;
    if (!c.empty) want = AlignmentResult{c.counts, c.cells};
    expect_same(r, want);
    expect_same(reference_align(c.source, c.graph, c.max_cells, nullptr), want);
  }
}

// Mutates `base` with about `edits` random substitutions, insertions and deletions drawn from
// `alphabet`.
std::string mutate(const std::string& base, std::size_t edits, const std::string& alphabet,
                   std::mt19937_64& rng) {
  std::string out = base;
  for (std::size_t i = 0; i < edits; ++i) {
    // The position may equal the length, which lets an insertion append. A substitution or
    // deletion drawn there does nothing, and a substitution may draw the letter already present,
    // so `edits` is an upper bound on the distance.
    const std::size_t pos = out.empty() ? 0 : rng() % (out.size() + 1);
    const char letter = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0:
        if (pos < out.size()) out[pos] = letter;
        break;
      case 1: out.insert(out.begin() + static_cast<std::ptrdiff_t>(pos), letter); break;
      default:
        if (pos < out.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(pos));
        break;
    }
  }
  return out;
}

std::string random_text(std::size_t length, const std::string& alphabet, std::mt19937_64& rng) {
  std::string out(length, 'A');
  for (char& c : out) c = alphabet[rng() % alphabet.size()];
  return out;
}

TEST(Align, AgreesWithPlainWavefront) {
  // Small alphabets make long matching runs and many ties; the mixed one covers case folding,
  // ambiguity codes and bytes that only look like letters after a careless fold.
  const std::string alphabets[] = {"ACGT",  "AC",           "ACGTNRY",
                                   "acgtn", "ACGTacgtNnRy", "ACGTNacgtn@`[{\xC1\xE1-"};
  // The fixed seed and plain remainders give the same pairs on each run, so a reported round can
  // be repeated.
  std::mt19937_64 rng(20240611);
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string& alphabet = alphabets[round % 6];
    const std::size_t length = round % 10 == 0 ? 2000 + rng() % 3000 : rng() % 120;
    std::string source = random_text(length, alphabet, rng);
    const std::size_t edits = rng() % (round % 10 == 0 ? 60 : 25);
    std::string graph = mutate(source, edits, alphabet, rng);
    if (round % 7 == 0 && length < 200) graph = random_text(rng() % 60, alphabet, rng);
    // Lower case on one side only, on both, or on neither.
    if ((round / 6) % 3 == 1) graph = upper_cased(graph);
    // round / 6 moves on only after all six alphabets have had a turn, so 18 rounds pair each
    // alphabet with each of the three case treatments.
    if ((round / 6) % 3 == 2) source = upper_cased(source);
    // Every fifth round, the long ones included, gets a limit below 400, so that many searches end
    // early. At equal lengths 19 edits cost 381 cells and can fit, while 20 cost 421 and cannot.
    const std::uint64_t limit = round % 5 == 0 ? rng() % 400 : kPlenty * 100;
    SCOPED_TRACE("round " + std::to_string(round));
    const AlignmentResult want = reference_align(source, graph, limit, nullptr);
    expect_same(align(source, graph, limit, nullptr), want);
    // The argument order decides which side is source.
    expect_same(align(graph, source, limit, nullptr),
                reference_align(graph, source, limit, nullptr));
    if (HasFailure()) break;
    ++compared;
  }
  EXPECT_EQ(compared, 3000);
}

TEST(Align, CellsFollowTheCostFormula) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 200; ++round) {
    const std::string source = test::random_bases(rng() % 3000, static_cast<unsigned>(round));
    const std::string graph = mutate(source, rng() % 80, "ACGTN", rng);
    const AlignmentResult r = align(source, graph, kPlenty * 1000, nullptr);
    ASSERT_TRUE(r.counts.has_value());
    const EditCounts& c = *r.counts;
    // Each source base lies in exactly one matched, substituted or source-only column; the next
    // check is the same for the graph.
    EXPECT_EQ(c.matched + c.substituted + c.source_only, source.size());
    EXPECT_EQ(c.matched + c.substituted + c.graph_only, graph.size());
    EXPECT_EQ(r.cells, cost_formula(c.edit_distance(), source, graph));
    // One cell fewer than needed is not enough.
    EXPECT_FALSE(align(source, graph, r.cells - 1, nullptr).counts.has_value());
    EXPECT_TRUE(align(source, graph, r.cells, nullptr).counts.has_value());
  }
}

TEST(Align, LongIdenticalAndNearlyIdentical) {
  const std::string source = test::random_bases(100'000, 5);
  const AlignmentResult same = align(source, lower_cased(source), 1, nullptr);
  ASSERT_TRUE(same.counts.has_value());
  EXPECT_EQ(same.counts->matched, source.size());
  EXPECT_EQ(same.cells, 1u);

  // Ambiguous bases spread over a long pair, all in matched columns.
  std::string spotted = source;
  // Since 7 leaves remainder 1 when divided by 6, successive positions walk through all six bytes
  // in turn.
  for (std::size_t i = 0; i < spotted.size(); i += 7) spotted[i] = "NnRy-\xE1"[i % 6];
  const AlignmentResult spots = align(spotted, lower_cased(spotted), 1, nullptr);
  ASSERT_TRUE(spots.counts.has_value());
  EXPECT_EQ(spots.counts->matched, spotted.size());
  EXPECT_EQ(spots.counts->ambiguous_columns,
            alphabet::count_ambiguous(spotted.data(), spotted.size()));

  // One substitution near the end costs a handful of cells.
  std::string graph = source;
  // Picks a letter that differs from the present one, so there is exactly one edit, at a cost of 1
  // + 1 + 1 + 0 = 3 cells.
  graph[graph.size() - 3] = graph[graph.size() - 3] == 'A' ? 'C' : 'A';
  const AlignmentResult near_end = align(source, graph, 3, nullptr);
  ASSERT_TRUE(near_end.counts.has_value());
  EXPECT_EQ(near_end.counts->substituted, 1u);
  EXPECT_EQ(near_end.cells, 3u);
}

TEST(Align, LimitBeyondAnyCost) {
  // The distance is at most 500, so the reference needs no more than 250,601 cells despite the
  // unlimited budget.
  const std::string source = test::random_bases(500, 9);
  const std::string graph = test::random_bases(400, 10);
  const AlignmentResult r = align(source, graph, UINT64_MAX, nullptr);
  ASSERT_TRUE(r.counts.has_value());
  expect_same(r, reference_align(source, graph, UINT64_MAX, nullptr));
}

TEST(Align, CancelledBeforeTheCall) {
  Cancellation cancelled;
  cancelled.cancel();
  // Identical sequences need no cost pass, so no checkpoint is reached.
  const AlignmentResult same = align("ACGT", "acgt", 10, &cancelled);
  ASSERT_TRUE(same.counts.has_value());
  EXPECT_EQ(same.counts->matched, 4u);
  EXPECT_EQ(same.cells, 1u);
  const std::pair<const char*, const char*> costly[] = {{"A", "C"}, {"ACGT", "ACGTT"}, {"", "A"}};
  for (const auto& [source, graph] : costly) {
    try {
      align(source, graph, kPlenty, &cancelled);
      ADD_FAILURE() << source << " / " << graph << " was not cancelled";
    } catch (const Cancelled& e) {
      EXPECT_STREQ(e.what(), "audit cancelled");
    }
  }
  // A flag that stays clear changes nothing.
  Cancellation clear;
  EXPECT_EQ(align("AT", "TA", kPlenty, &clear).cells, 7u);
}

TEST(AlignThreads, CancelledWhileAligning) {
  // Unrelated 50 kb sequences need some 10^9 cells, far longer than the flag takes to arrive.
  const std::string source = test::random_bases(50'000, 1);
  const std::string graph = test::random_bases(50'000, 2);
  Cancellation cancellation;
  // The flag is set once this thread has spent some processor time in the alignment: measured
  // on its own clock, that holds however loaded the machine is.
  clockid_t aligner_clock;
  ASSERT_EQ(::pthread_getcpuclockid(::pthread_self(), &aligner_clock), 0);
  const auto cpu_time = [aligner_clock] {
    timespec t{};
    ::clock_gettime(aligner_clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  // Holds the canceller back until the setup is done, so its 10 ms of processor time are counted
  // from just before the call.
  std::atomic<bool> aligning{false};
  std::thread canceller([&] {
    while (!aligning) std::this_thread::yield();
    const auto start = cpu_time();
    while (cpu_time() - start < std::chrono::milliseconds(10)) std::this_thread::yield();
    cancellation.cancel();
  });
  aligning = true;
  // With this limit the search cannot run out of cells, so cancellation is the only way it can
  // stop early.
  EXPECT_THROW(align(source, graph, UINT64_MAX, &cancellation), Cancelled);
  // The thread uses locals of this test by reference and reads this thread's clock, so it has to
  // finish before the test returns.
  canceller.join();
}

}  // namespace
}  // namespace loomwise
