// Reading one P line far longer than any buffer, with every segment named before its S record
// (each step looked up twice and recorded as pending): the time must grow linearly with the
// line. Google Benchmark fits the complexity over lines of 1.5 to 12.5 million steps.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "io/gfa_reader.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kSegments = 5000;

fs::path write_graph(const fs::path& dir, std::size_t steps) {
  const fs::path path = dir / ("long-" + std::to_string(steps) + ".gfa");
  if (fs::exists(path)) return path;
  std::string text = "P\tlong\t";
  text.reserve(steps * 9 + kSegments * 12);
  for (std::size_t i = 0; i < steps; ++i) {
    text += std::to_string(100000 + (i * 7919) % kSegments);
    text += (i % 3 == 0) ? "-," : "+,";
  }
  text.back() = '\t';
  text += "*\n";
  for (int s = 0; s < kSegments; ++s) text += "S\t" + std::to_string(100000 + s) + "\tACGTN\n";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

void BM_LongPathLine(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "loomwise-long-line-bench";
  fs::create_directories(dir);
  const auto steps = static_cast<std::size_t>(state.range(0));
  const fs::path path = write_graph(dir, steps);
  const std::map<std::string, std::uint64_t> no_sources;
  for (auto _ : state) {
    const loomwise::GraphReadResult r = loomwise::read_graph(path, no_sources, dir, {});
    if (!r.diagnostics.empty()) state.SkipWithError("unexpected diagnostics");
    benchmark::DoNotOptimize(r.graph.step_spool->size());
  }
  state.SetComplexityN(state.range(0));
  state.counters["steps"] = static_cast<double>(steps);
  fs::remove(path);
}

BENCHMARK(BM_LongPathLine)
    ->Arg(1'562'500)
    ->Arg(3'125'000)
    ->Arg(6'250'000)
    ->Arg(12'500'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
