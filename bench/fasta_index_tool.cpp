// Times the source indexing of FASTA files, in a process of its own. bench/fasta_index.sh runs
// it beside zcat of the same files.
//
//   fasta_index_tool MODE FASTA...
//
//   lines          read every line with LineReader::next on the caller's thread
//                  (decompression and line splitting alone)
//   lines-thread   the same with the reader's own thread reading and inflating
//   stream-caller  stream_fasta with a callback that does nothing (adds record assembly), the
//                  reader on the caller's thread
//   stream         the same as the library runs it, the reader with its own thread
//   index          index_sources (adds the nucleotide check and the length map)
//   bgzf           htslib's bgzf_read of the whole file in 1 MiB blocks (BGZF or plain), the
//                  sequential reader the random access of indexed sources is built on
//
// Prints: mode, seconds, bytes or bases seen, MB/s, peak RSS in KiB, diagnostics, and the
// inflate library.
#include <htslib/bgzf.h>
#include <sys/resource.h>

#include <chrono>
#include <stdexcept>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "io/fasta.hpp"
#include "io/gzip_decoder.hpp"
#include "io/line_reader.hpp"
#include "io/source_index.hpp"

namespace {

using namespace loomwise;

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr, "usage: fasta_index_tool lines|lines-thread|stream-caller|stream|index FASTA...\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::vector<SourceSpec> sources;
  for (int i = 2; i < argc; ++i) {
    SourceSpec s;
    s.path = argv[i];
    sources.push_back(std::move(s));
  }
  const auto begin = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  std::uint64_t diagnostics = 0;
  const auto count = [&bytes](const std::string&, const std::string& sequence) {
    bytes += sequence.size();
  };
  if (mode == "lines" || mode == "lines-thread") {
    LineReaderOptions options;
    options.background = mode == "lines-thread";
    std::string_view line;
    for (const SourceSpec& s : sources) {
      LineReader reader(s.path, options);
      while (reader.next(line)) bytes += line.size() + 1;
    }
  } else if (mode == "stream-caller") {
    for (const SourceSpec& s : sources) {
      LineReader reader(s.path);
      stream_fasta(reader, count, {});
    }
  } else if (mode == "stream") {
    for (const SourceSpec& s : sources) stream_fasta(s.path, count, {});
  } else if (mode == "index") {
    const SourceIndex index = index_sources(sources, [] {});
    for (const auto& entry : index.lengths) bytes += entry.second;
    diagnostics = index.diagnostics.size();
  } else if (mode == "bgzf") {
    std::vector<char> block(1 << 20);
    for (const SourceSpec& s : sources) {
      BGZF* fp = bgzf_open(s.path.c_str(), "r");
      if (fp == nullptr) throw std::runtime_error("cannot open " + s.path.string());
      ssize_t got = 0;
      while ((got = bgzf_read(fp, block.data(), block.size())) > 0) {
        bytes += static_cast<std::uint64_t>(got);
      }
      (void)bgzf_close(fp);
      if (got < 0) throw std::runtime_error("cannot read " + s.path.string());
    }
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s\t%.3f s\t%llu %s\t%.1f MB/s\trss_kib=%ld\tdiagnostics=%llu\tinflate=%s\n",
              mode.c_str(), seconds, static_cast<unsigned long long>(bytes),
              mode.rfind("lines", 0) == 0 || mode == "bgzf" ? "bytes" : "bases", bytes / seconds / 1e6,
              usage.ru_maxrss, static_cast<unsigned long long>(diagnostics), gzip_library());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fasta_index_tool: %s\n", e.what());
    return 1;
  }
}
