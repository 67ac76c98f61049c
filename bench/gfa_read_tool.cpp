// Times one stage of reading a GFA file, in a process of its own so that its peak RSS is its
// own. bench/gfa_read.sh runs every mode beside cat/zcat of the same file.
//
//   gfa_read_tool MODE GFA [TEMP_DIR] [FASTA | pansn:SAMPLE:HAPLOTYPE:FASTA ...]
//
// Modes, each a superset of the one before:
//   lines   read every line with LineReader (decompression and line splitting alone)
//   spool   lines, plus cutting the S sequence and P/W step fields out of their lines and
//           appending them to two spools in 1 MiB batches, as the reader does
//   direct  as spool, but one flushed Spool::append per record (what batching avoids)
//   graph   read_graph itself; with FASTA files, index them first and check walk ranges
//   verify  graph, then spell every traversal and compare it with its FASTA record
//
// Prints one tab-separated line: mode, seconds, GFA text bytes, MB/s of GFA text, peak RSS in
// KiB, and for graph/verify the segment, traversal and diagnostic counts.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/alphabet.hpp"
#include "core/spool.hpp"
#include "io/fasta.hpp"
#include "io/gfa_reader.hpp"
#include "io/line_reader.hpp"
#include "io/resolved_steps.hpp"
#include "io/source_index.hpp"
#include "io/steps.hpp"

namespace {

namespace fs = std::filesystem;
using namespace loomwise;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The n-th tab-separated field (0-based) of a line, or an empty view.
std::string_view field(std::string_view line, int n) {
  std::size_t begin = 0;
  for (int i = 0; i < n; ++i) {
    begin = line.find('\t', begin);
    if (begin == line.npos) return {};
    ++begin;
  }
  const std::size_t end = line.find('\t', begin);
  return line.substr(begin, end == line.npos ? line.npos : end - begin);
}

struct Batch {
  Spool& spool;
  std::string pending;
  void append(std::string_view bytes) {
    if (pending.size() + bytes.size() > (1u << 20)) flush();
    pending.append(bytes);
  }
  void flush() {
    if (!pending.empty()) spool.append(pending);
    pending.clear();
  }
};

std::uint64_t read_lines(const fs::path& gfa, const fs::path& temp, const std::string& mode) {
  // With GRAPH_THREADS set, the lines are read as read_graph reads them: inflated on the
  // reader's own thread, a BGZF file on that many threads.
  LineReaderOptions options;
  if (const char* threads = std::getenv("GRAPH_THREADS")) {
    options.background = true;
    options.inflate_threads = static_cast<unsigned>(std::stoul(threads));
  }
  LineReader reader(gfa, options);
  std::string line;
  std::uint64_t bytes = 0;
  if (mode == "lines") {
    while (reader.read(line)) bytes += line.size() + 1;
    return bytes;
  }
  Spool sequences(temp);
  Spool steps(temp);
  Batch sequence_batch{sequences, {}};
  Batch step_batch{steps, {}};
  const bool direct = mode == "direct";
  while (reader.read(line)) {
    bytes += line.size() + 1;
    if (line.size() < 2 || line[1] != '\t') continue;
    std::string_view text;
    Batch* batch = nullptr;
    if (line[0] == 'S') {
      text = field(line, 2);
      batch = &sequence_batch;
    } else if (line[0] == 'P') {
      text = field(line, 2);
      batch = &step_batch;
    } else if (line[0] == 'W') {
      text = field(line, 6);
      batch = &step_batch;
    } else {
      continue;
    }
    if (direct) {
      batch->spool.append(text);
    } else {
      batch->append(text);
    }
  }
  sequence_batch.flush();
  step_batch.flush();
  return bytes;
}

std::string upper_spelling(const Graph& graph, const TraversalRecord& record) {
  std::string out;
  std::string sequence;
  auto add = [&](RecordRef ref, Orientation orientation) {
    graph.sequence_spool->read_into(ref, sequence);
    if (orientation == Orientation::reverse) {
      std::string reversed(sequence.size(), '\0');
      alphabet::reverse_complement(sequence.data(), sequence.size(), reversed.data());
      sequence.swap(reversed);
    }
    out += sequence;
  };
  const std::string stored = graph.step_spool->read(record.steps);
  if (record.resolved) {
    for_each_resolved_step(stored, add);
  } else {
    for_each_step(record.record_type, stored,
                  [&](StepView step) { add(graph.segments.at(step.segment), step.orientation); });
  }
  for (char& c : out) c = static_cast<char>(alphabet::upper(static_cast<unsigned char>(c)));
  return out;
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: gfa_read_tool lines|spool|direct|graph|verify GFA [TEMP] [FASTA...]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path gfa = argv[2];
  const fs::path temp = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  std::vector<SourceSpec> sources;
  for (int i = 4; i < argc; ++i) {
    // "pansn:SAMPLE:HAPLOTYPE:PATH" names a file in PanSN mode, anything else is a plain path.
    SourceSpec s;
    std::string arg = argv[i];
    if (arg.rfind("pansn:", 0) == 0) {
      const std::size_t a = arg.find(':', 6);
      const std::size_t b = a == arg.npos ? a : arg.find(':', a + 1);
      if (b == arg.npos) throw std::runtime_error("expected pansn:SAMPLE:HAPLOTYPE:PATH");
      s.mode = SourceMode::pansn;
      s.sample = arg.substr(6, a - 6);
      s.haplotype = arg.substr(a + 1, b - a - 1);
      arg = arg.substr(b + 1);
    }
    s.path = arg;
    sources.push_back(std::move(s));
  }
  std::uint64_t text_bytes = 0;
  {
    // The text size, uncompressed, outside the timed part, read in pieces so that no line is
    // held and the peak RSS stays the reading's own.
    LineReader reader(gfa);
    std::string_view piece;
    bool complete = false;
    while (reader.next_piece(piece, complete)) text_bytes += piece.size() + (complete ? 1 : 0);
  }
  const long rss_before = peak_rss_kib();

  const auto begin = std::chrono::steady_clock::now();
  std::string extra;
  if (mode == "lines" || mode == "spool" || mode == "direct") {
    read_lines(gfa, temp, mode);
  } else if (mode == "graph" || mode == "verify") {
    SourceIndex index = index_sources(sources, {});
    const auto graph_begin = std::chrono::steady_clock::now();
    GraphReadOptions options;
    // GRAPH_THREADS: the threads read_graph may use (1 when unset).
    if (const char* threads = std::getenv("GRAPH_THREADS")) options.threads = std::stoull(threads);
    GraphReadResult result = read_graph(gfa, index.lengths, temp, {}, options);
    const double graph_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - graph_begin).count();
    const Graph& g = result.graph;
    extra = "\tsegments=" + std::to_string(g.segments.size()) +
            "\ttable_entries=" + std::to_string(g.segments.numbered_size()) +
            "\ttraversals=" + std::to_string(g.path_records + g.walk_records) + "\tdiagnostics=" +
            std::to_string(result.diagnostics.size() + index.diagnostics.size()) +
            "\tread_graph_seconds=" + std::to_string(graph_seconds);
    for (const Diagnostic& d : result.diagnostics) {
      std::fprintf(stderr, "%s %s\n", d.code.c_str(), d.message.c_str());
    }
    if (mode == "verify") {
      std::map<std::string, std::string> spelled;
      for (const auto& [id, records] : g.traversals) {
        for (const TraversalRecord& r : records) spelled[id] += upper_spelling(g, r);
      }
      std::uint64_t equal = 0;
      std::uint64_t differ = 0;
      for (const SourceSpec& source : sources) {
        stream_fasta(source.path,
                     [&](const std::string& name, const std::string& sequence) {
                       std::string upper = sequence;
                       for (char& c : upper)
                         c = static_cast<char>(alphabet::upper(static_cast<unsigned char>(c)));
                       const auto it = spelled.find(source.identifier(name));
                       (it != spelled.end() && it->second == upper ? equal : differ) += 1;
                     },
                     {});
      }
      extra +=
          "\tspelled_equal=" + std::to_string(equal) + "\tspelled_differ=" + std::to_string(differ);
    }
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("%s\t%.3f s\t%llu bytes\t%.1f MB/s\trss_kib=%ld\trss_before_kib=%ld%s\n",
              mode.c_str(), seconds, static_cast<unsigned long long>(text_bytes),
              text_bytes / seconds / 1e6, peak_rss_kib(), rss_before, extra.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gfa_read_tool: %s\n", e.what());
    return 1;
  }
}
