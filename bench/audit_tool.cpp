// Runs one audit through the engine and prints how long each stage took, the status counts, the
// budget's telemetry and the peak RSS, as one tab-separated line:
//   index_s  graph_s  audit_s  total_s  identical  divergent  missing_path  missing_source
//   peak_tracked_bytes  peak_rss_mb
//
//   audit_tool --gfa FILE [--fasta FILE]... [--pansn-fasta FILE SAMPLE HAPLOTYPE]...
//              [--level basic|comprehensive] [--threads N] [--memory BYTES] [--temp DIR]
//              [--scope sources|graph] [--differences]
//
// With --differences the line ends with the number of difference rows.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Walks the arguments once, left to right. A repeated --gfa, --level or --threads replaces the
// earlier value, while each --fasta or --pansn-fasta adds one more source in command-line order.
loomwise::AuditRequest parse(int argc, char** argv) {
  loomwise::AuditRequest request;
  request.temp_dir = "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i onto the value, so the loop's own ++i then lands on the next option. The next word
    // is taken as it stands, even if it begins with "--".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--gfa") {
      request.gfa = value();
    } else if (arg == "--fasta") {
      loomwise::SourceSpec source_spec;
      source_spec.path = value();
      request.sources.push_back(source_spec);
    } else if (arg == "--pansn-fasta") {
      loomwise::SourceSpec source_spec;
      // Three calls in separate statements keep the order fixed: "--pansn-fasta a.fa S1 2" gives
      // path a.fa, sample S1, haplotype 2.
      source_spec.path = value();
      source_spec.mode = loomwise::SourceMode::pansn;
      source_spec.sample = value();
      source_spec.haplotype = value();
      request.sources.push_back(source_spec);
    } else if (arg == "--level") {
      request.statistics = value() == "comprehensive" ? loomwise::StatisticsLevel::comprehensive
                                                      : loomwise::StatisticsLevel::basic;
    } else if (arg == "--threads") {
      // std::stoull throws on text that does not start with a number, and main turns that into a
      // message and exit status 1.
      request.threads = std::stoull(value());
    } else if (arg == "--memory") {
      request.memory_bytes = std::stoull(value());
    } else if (arg == "--temp") {
      request.temp_dir = value();
    } else if (arg == "--differences") {
      request.differences = true;
    } else if (arg == "--scope") {
      request.scope =
          value() == "graph" ? loomwise::AuditScope::graph : loomwise::AuditScope::sources;
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
  // Checked after the loop so that --gfa may stand anywhere among the options.
  if (request.gfa.empty()) throw std::runtime_error("--gfa FILE is required");
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const loomwise::AuditRequest request = parse(argc, argv);
    const auto start = Clock::now();
    // The clock starts after parsing, so total_s covers the engine call alone.
    const loomwise::EngineResponse response = loomwise::run_engine(request, {});
    const double total_s = seconds_since(start);
    // This check must come before the result is dereferenced below. Only the first diagnostic is
    // reported, and no result line is printed.
    if (!response.diagnostics.empty()) {
      const loomwise::Diagnostic& d = response.diagnostics.front();
      throw std::runtime_error("inputs have diagnostics, first: " + d.code + " " + d.message);
    }
    const loomwise::AuditResult& result = *response.result;
    const loomwise::StatusCounts counts = result.counts();
    const loomwise::StageSeconds& stages = response.stage_seconds;
    rusage usage{};
    // Taken after the engine has run, since ru_maxrss is the peak of the whole process so far.
    // Linux gives it in KiB, so 2,097,152 prints as 2048.0.
    getrusage(RUSAGE_SELF, &usage);
    // A stage without a time prints as 0.000, which keeps the ten columns in place.
    std::printf("%.3f\t%.3f\t%.3f\t%.3f\t%llu\t%llu\t%llu\t%llu\t%llu\t%.1f",
                stages.sources.value_or(0), stages.graph.value_or(0), stages.audit.value_or(0),
                total_s, static_cast<unsigned long long>(counts.identical),
                static_cast<unsigned long long>(counts.divergent),
                static_cast<unsigned long long>(counts.missing_path),
                static_cast<unsigned long long>(counts.missing_source),
                static_cast<unsigned long long>(result.telemetry.peak_tracked_bytes),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    // The extra column depends on the result holding differences, so the newline is printed
    // separately after it.
    if (result.differences) std::printf("\t%zu", result.differences->size());
    std::printf("\n");
  } catch (const std::exception& e) {
    // Errors go to stderr, which leaves stdout to the result line.
    std::fprintf(stderr, "audit_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
