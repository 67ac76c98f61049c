// Bounded alignment in cells per second on random pairs of 10 kb and 100 kb with a given number
// of seeded random edits, beside the same pairs through WFA2 (edit distance, no heuristic, one
// thread) when it is installed. The WFA2 rows count the same cells as ours, so the two rates
// compare directly. BM_AlignSoftMasked aligns the same pairs with the source in lower case,
// which makes every compare fold case.
//
// The machine is shared: run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true and compare the "min" rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/alignment.hpp"

#ifdef LOOMWISE_HAVE_WFA2
extern "C" {
#include "wavefront/wavefront_align.h"
}
#endif

namespace {

// Enough for the largest pair (10^8 cells), so that every alignment completes.
constexpr std::uint64_t kMaxCells = 10'000'000'000;

struct Pair {
  std::string source;
  std::string source_lower;
  std::string graph;
  std::uint64_t cells = 0;
  std::uint64_t distance = 0;
};

// Source: random bases; graph: the source after `edits` random substitutions, insertions and
// deletions (an edit may undo or merge with another, so the distance can be a little lower).
const Pair& pair_for(std::size_t length, std::size_t edits) {
  static std::map<std::pair<std::size_t, std::size_t>, Pair> pairs;
  auto [it, fresh] = pairs.try_emplace({length, edits});
  Pair& p = it->second;
  if (!fresh) return p;
  std::mt19937_64 rng(length * 1'000'003 + edits);
  static const char kBases[] = "ACGT";
  p.source.resize(length);
  for (char& c : p.source) c = kBases[rng() % 4];
  p.graph = p.source;
  for (std::size_t i = 0; i < edits; ++i) {
    const std::size_t pos = rng() % (p.graph.size() + 1);
    std::size_t letter = rng() % 4;
    switch (rng() % 3) {
      case 0:
        if (pos < p.graph.size()) {
          if (kBases[letter] == p.graph[pos]) letter = (letter + 1 + rng() % 3) % 4;
          p.graph[pos] = kBases[letter];
        }
        break;
      case 1: p.graph.insert(pos, 1, kBases[letter]); break;
      default:
        if (pos < p.graph.size()) p.graph.erase(pos, 1);
        break;
    }
  }
  p.source_lower = p.source;
  for (char& c : p.source_lower) c = static_cast<char>(c - 'A' + 'a');
  const auto r = loomwise::align(p.source, p.graph, kMaxCells, nullptr);
  p.cells = r.cells;
  p.distance = r.counts ? r.counts->edit_distance() : 0;
  return p;
}

void report(benchmark::State& state, const Pair& p) {
  state.counters["cells"] = benchmark::Counter(static_cast<double>(p.cells),
                                               benchmark::Counter::kIsIterationInvariantRate);
  state.counters["distance"] = static_cast<double>(p.distance);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(p.source.size() + p.graph.size()));
}

// Regions as the difference finder aligns them, 10 bases to 10 kb: a region of substitutions
// and indels (one edit per 10 bases, like a cluster of differences between two places that
// agree) and an unrelated region (an inverted stretch, an exchanged block).
const Pair& region_for(std::size_t length, bool unrelated) {
  static std::map<std::pair<std::size_t, bool>, Pair> regions;
  auto [it, fresh] = regions.try_emplace({length, unrelated});
  Pair& p = it->second;
  if (!fresh) return p;
  if (unrelated) {
    std::mt19937_64 rng(length * 7 + 1);
    static const char kBases[] = "ACGT";
    p.source.resize(length);
    p.graph.resize(length);
    for (char& c : p.source) c = kBases[rng() % 4];
    for (char& c : p.graph) c = kBases[rng() % 4];
  } else {
    p = pair_for(length, std::max<std::size_t>(1, length / 10));
  }
  const auto r = loomwise::align(p.source, p.graph, kMaxCells, nullptr);
  p.cells = r.cells;
  p.distance = r.counts ? r.counts->edit_distance() : 0;
  return p;
}

void align(benchmark::State& state, bool soft_masked) {
  const Pair& p =
      pair_for(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const std::string& source = soft_masked ? p.source_lower : p.source;
  for (auto _ : state) {
    auto r = loomwise::align(source, p.graph, kMaxCells, nullptr);
    benchmark::DoNotOptimize(r);
  }
  report(state, p);
}

void BM_Align(benchmark::State& state) { align(state, false); }
void BM_AlignSoftMasked(benchmark::State& state) { align(state, true); }

#ifdef LOOMWISE_HAVE_WFA2
void wfa2(benchmark::State& state, alignment_scope_t scope) {
  const Pair& p =
      pair_for(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  wavefront_aligner_attr_t attributes = wavefront_aligner_attr_default;
  attributes.distance_metric = edit;
  attributes.alignment_scope = scope;
  // Full alignments of the largest pairs would keep every wavefront in the fast memory mode.
  attributes.memory_mode = scope == compute_score ? wavefront_memory_high : wavefront_memory_med;
  attributes.heuristic.strategy = wf_heuristic_none;
  attributes.system.max_num_threads = 1;
  wavefront_aligner_t* aligner = wavefront_aligner_new(&attributes);
  for (auto _ : state) {
    wavefront_align(aligner, p.source.data(), static_cast<int>(p.source.size()), p.graph.data(),
                    static_cast<int>(p.graph.size()));
    benchmark::DoNotOptimize(aligner->cigar->score);
  }
  const auto score = static_cast<std::uint64_t>(std::abs(aligner->cigar->score));
  wavefront_aligner_delete(aligner);
  if (score != p.distance) state.SkipWithError("WFA2 found another edit distance");
  report(state, p);
}

// The finder's aligner: the whole CIGAR, every wavefront kept (its mode up to 1,000 bases) or
// bidirectional (beyond).
void wfa2_region(benchmark::State& state, wavefront_memory_t mode) {
  const Pair& p = region_for(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  wavefront_aligner_attr_t attributes = wavefront_aligner_attr_default;
  attributes.distance_metric = edit;
  attributes.alignment_scope = compute_alignment;
  attributes.memory_mode = mode;
  attributes.heuristic.strategy = wf_heuristic_none;
  attributes.system.max_num_threads = 1;
  wavefront_aligner_t* aligner = wavefront_aligner_new(&attributes);
  for (auto _ : state) {
    wavefront_align(aligner, p.source.data(), static_cast<int>(p.source.size()), p.graph.data(),
                    static_cast<int>(p.graph.size()));
    benchmark::DoNotOptimize(aligner->cigar->score);
  }
  const auto score = static_cast<std::uint64_t>(std::abs(aligner->cigar->score));
  wavefront_aligner_delete(aligner);
  if (score != p.distance) state.SkipWithError("WFA2 found another edit distance");
  report(state, p);
}
void BM_RegionWfa2AllWavefronts(benchmark::State& state) {
  wfa2_region(state, wavefront_memory_high);
}
void BM_RegionWfa2Bidirectional(benchmark::State& state) {
  wfa2_region(state, wavefront_memory_ultralow);
}

void BM_Wfa2Score(benchmark::State& state) { wfa2(state, compute_score); }
void BM_Wfa2Alignment(benchmark::State& state) { wfa2(state, compute_alignment); }
#endif

void BM_RegionOurs(benchmark::State& state) {
  const Pair& p = region_for(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto r = loomwise::align(p.source, p.graph, kMaxCells, nullptr);
    benchmark::DoNotOptimize(r);
  }
  report(state, p);
}

void regions(benchmark::internal::Benchmark* b) {
  for (std::int64_t unrelated : {0, 1}) {
    for (std::int64_t length : {10, 100, 1'000, 10'000}) b->Args({length, unrelated});
  }
  b->ArgNames({"length", "unrelated"})->Unit(benchmark::kMicrosecond);
}

void pairs(benchmark::internal::Benchmark* b) {
  for (std::int64_t length : {10'000, 100'000}) {
    for (std::int64_t edits : {10, 100, 1'000, 10'000}) b->Args({length, edits});
  }
  b->ArgNames({"length", "edits"})->Unit(benchmark::kMicrosecond);
  b->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

}  // namespace

BENCHMARK(BM_Align)->Apply(pairs);
BENCHMARK(BM_AlignSoftMasked)->Apply(pairs);
#ifdef LOOMWISE_HAVE_WFA2
BENCHMARK(BM_Wfa2Score)->Apply(pairs);
BENCHMARK(BM_Wfa2Alignment)->Apply(pairs);
BENCHMARK(BM_RegionWfa2AllWavefronts)->Apply(regions);
BENCHMARK(BM_RegionWfa2Bidirectional)->Apply(regions);
#endif
BENCHMARK(BM_RegionOurs)->Apply(regions);

BENCHMARK_MAIN();
