// Faulty input files through the whole engine: each gives one clear diagnostic instead of a
// completed audit, never hangs, and leaves nothing in the temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audit_support.hpp"
#include "engine/engine.hpp"
#include "io/line_reader.hpp"

namespace loomwise {
namespace {

namespace fs = std::filesystem;
using test::AuditInputs;

const std::string kGraph = "S\t1\tACGT\nP\tx\t1+\t*\n";
const std::string kSource = ">x\nACGT\n";

// "CODE|message" of every diagnostic, in order.
std::vector<std::string> described(const EngineResponse& response) {
  std::vector<std::string> out;
  for (const Diagnostic& d : response.diagnostics) out.push_back(d.code + "|" + d.message);
  return out;
}

std::string flip(std::string bytes, std::size_t at) {
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
  return bytes;
}

// A graph of many segments with one path over them, and its source, so that damage in the
// middle of either file falls inside a record, after many lines.
struct LargeInputs {
  std::string graph;
  std::string source = ">x\n";
  LargeInputs() {
    const std::string bases = test::random_bases(200000, 5);
    std::string steps;
    for (std::size_t i = 0; i * 50 < bases.size(); ++i) {
      graph += "S\t" + std::to_string(i + 1) + "\t" + bases.substr(i * 50, 50) + "\n";
      steps += (i == 0 ? "" : ",") + std::to_string(i + 1) + "+";
    }
    graph += "P\tx\t" + steps + "\t*\n";
    for (std::size_t at = 0; at < bases.size(); at += 60) source += bases.substr(at, 60) + "\n";
  }
};

TEST(InputFaults, DamagedGzipInTheMiddleOfAFileIsOneDiagnostic) {
  const LargeInputs large;
  {
    AuditInputs clean(large.graph, {large.source});
    test::write_gzip(clean.gfa_path, large.graph, 8192);
    test::write_gzip(clean.fasta_paths[0], large.source, 8192);
    const EngineResponse response = run_engine(clean.request(), {});
    ASSERT_TRUE(response.result.has_value()) << ::testing::PrintToString(described(response));
    EXPECT_EQ(response.result->counts().identical, 1u);
  }
  struct Case {
    const char* name;
    bool in_graph;
    bool between_members;  // the damaged byte is a member's magic, else inside a member's body
  };
  const Case cases[] = {{"source body", false, false},
                        {"source member header", false, true},
                        {"graph body", true, false},
                        {"graph member header", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditInputs inputs(large.graph, {large.source});
    const fs::path target = c.in_graph ? inputs.gfa_path : inputs.fasta_paths[0];
    const std::string& text = c.in_graph ? large.graph : large.source;
    // Members written one by one, so the start of the middle one is known.
    const std::size_t half = text.size() / 2;
    test::write_gzip(target, text.substr(0, half), 8192);
    const std::string front = test::read_file(target);
    test::write_gzip(target, text.substr(half), 8192);
    const std::string back = test::read_file(target);
    const std::size_t at = c.between_members ? front.size() + 1 : front.size() + 2000;
    test::write_file(target, flip(front + back, at));

    for (const std::uint64_t threads : {1u, 2u}) {
      const EngineResponse response =
          run_engine(inputs.request(StatisticsLevel::basic, threads), {});
      EXPECT_FALSE(response.result.has_value());
      ASSERT_EQ(response.diagnostics.size(), 1u) << ::testing::PrintToString(described(response));
      const Diagnostic& d = response.diagnostics[0];
      EXPECT_EQ(d.code, c.in_graph ? "GFA_READ" : "INVALID_FASTA");
      EXPECT_EQ(d.message.rfind(target.string() + ": ", 0), 0u) << d.message;
      EXPECT_EQ(d.path, target);
      EXPECT_TRUE(test::nothing_left(inputs.temp));
    }
  }
}

// What cannot be a graph or a source is said so by name, at once.
TEST(InputFaults, InputsThatAreNotReadableTextAreNamed) {
  const std::string xz(
      "\xFD"
      "7zXZ\0\0\x04\xE6\xD6\xB4\x46",
      12);
  const std::string bzip2 = "BZh91AY&SY";
  const std::string zstd = "\x28\xB5\x2F\xFD\x04\x58";
  const std::string lz4 = "\x04\x22\x4D\x18\x64\x40\xA7";
  // Binary files that have lines starting with '#' or with a record letter and a tab.
  const std::string random_bytes("\x01\x9c\x00\xff\n#\x7f\x80 x\ty\nS\t1\tACGT\n", 22);
  const std::string library(
      "\x7F"
      "ELF\x02\x01\x01\0\0\0\n# x\nH\tVN:Z:1.0\n",
      26);
  // An R object file: gzip around a serialization that is mostly binary.
  const std::string r_object("X\n\0\0\0\x03\0\x04\x03\0\n#\n", 13);
  struct Case {
    const char* name;
    bool in_graph;
    std::string bytes;  // written to the file, unless `kind` makes it something else
    char kind;          // 'f' file, 'd' directory, 'p' named pipe (no writer), 'g' gzip file
    std::string diagnostic;
  };
  const Case cases[] = {
      {"source is a directory", false, "", 'd', "FASTA_READ|input is a directory"},
      {"source is a named pipe", false, "", 'p', "FASTA_READ|input is not a regular file"},
      {"source is xz", false, xz, 'f', "FASTA_READ|xz-compressed input is not supported"},
      {"source is bzip2", false, bzip2, 'f', "FASTA_READ|bzip2-compressed input is not supported"},
      {"source is zstd", false, zstd, 'f', "FASTA_READ|zstd-compressed input is not supported"},
      {"source is lz4", false, lz4, 'f', "FASTA_READ|lz4-compressed input is not supported"},
      {"source is a library", false, library, 'f', "FASTA_READ|not a text file"},
      {"source is an R object", false, r_object, 'g', "FASTA_READ|not a text file"},
      {"graph is a directory", true, "", 'd', "GFA_READ|input is a directory"},
      {"graph is xz", true, xz, 'f', "GFA_READ|xz-compressed input is not supported"},
      {"graph is bzip2", true, bzip2, 'f', "GFA_READ|bzip2-compressed input is not supported"},
      {"graph is zstd", true, zstd, 'f', "GFA_READ|zstd-compressed input is not supported"},
      {"graph is lz4", true, lz4, 'f', "GFA_READ|lz4-compressed input is not supported"},
      {"graph is a library", true, library, 'f', "GFA_READ|not a text file"},
      {"graph is an R object", true, r_object, 'g', "GFA_READ|not a text file"},
      {"graph is comments alone", true, "# a comment\n#\n", 'f',
       "GFA_READ|no line is a GFA record"},
      {"graph is empty", true, "", 'f', "GFA_READ|no line is a GFA record"},
      {"graph is empty gzip", true, "", 'g', "GFA_READ|no line is a GFA record"},
      {"graph is a FASTA", true, kSource, 'g', "GFA_READ|no line is a GFA record"},
      {"graph is random bytes", true, random_bytes, 'f', "GFA_READ|not a text file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditInputs inputs(kGraph, {kSource});
    const fs::path target = c.in_graph ? inputs.gfa_path : inputs.fasta_paths[0];
    fs::remove(target);
    switch (c.kind) {
      case 'd': fs::create_directory(target); break;
      case 'p': ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); break;
      case 'g': test::write_gzip(target, c.bytes); break;
      default: test::write_file(target, c.bytes);
    }
    const EngineResponse response = run_engine(inputs.request(), {});
    EXPECT_FALSE(response.result.has_value());
    EXPECT_EQ(described(response), std::vector<std::string>{c.diagnostic});
    EXPECT_EQ(response.diagnostics.at(0).path, target);
    EXPECT_TRUE(test::nothing_left(inputs.temp));
  }
  // A graph that holds nothing but its header is a graph: every source lacks its path.
  AuditInputs header_only("H\tVN:Z:1.0\n", {kSource});
  const EngineResponse response = run_engine(header_only.request(), {});
  ASSERT_TRUE(response.result.has_value());
  EXPECT_EQ(response.result->counts().missing_path, 1u);
}

// A NUL byte past the start of a file is data: the gzip copy of a source is audited exactly like
// the plain one.
TEST(InputFaults, PlainAndGzipCopiesGiveTheSameDiagnostics) {
  const std::string text_start = ">filler\n" + std::string(kTextCheckBytes, 'A') + "\n";
  const std::string sources[] = {text_start + std::string(">x\nACGT\0TTTT\nACGT\n", 18),
                                 text_start + std::string(">x\nAC\0\nGT\n>\0y\nACGT\n", 20)};
  for (const std::string& source : sources) {
    AuditInputs plain(kGraph, {source});
    AuditInputs gzip(kGraph, {source});
    test::write_gzip(gzip.fasta_paths[0], source);
    const EngineResponse a = run_engine(plain.request(), {});
    const EngineResponse b = run_engine(gzip.request(), {});
    ASSERT_FALSE(a.diagnostics.empty());
    EXPECT_EQ(a.diagnostics[0].code, "INVALID_SOURCE_NUCLEOTIDE");
    ASSERT_EQ(a.diagnostics.size(), b.diagnostics.size());
    for (std::size_t i = 0; i < a.diagnostics.size(); ++i) {
      EXPECT_EQ(test::describe(a.diagnostics[i]), test::describe(b.diagnostics[i]));
    }
  }
}

// The damage that once passed for the end of the source's data: one flipped bit in a BGZF
// member header of a real assembly file.
TEST(InputFaults, DamagedSharedSourceIsNotACompletedAudit) {
  LOOMWISE_REQUIRE_SHARED_DATA();
  const fs::path data = test::shared_data() / "odgi-DRB1-3123";
  if (!fs::exists(data / "DRB1-3123.fa.gz")) GTEST_SKIP() << "no DRB1-3123";
  AuditInputs inputs(test::read_file(data / "DRB1-3123.gfa"),
                     {flip(test::read_file(data / "DRB1-3123.fa.gz"), 19329)});
  const EngineResponse response = run_engine(inputs.request(), {});
  EXPECT_FALSE(response.result.has_value());
  ASSERT_EQ(response.diagnostics.size(), 1u) << ::testing::PrintToString(described(response));
  EXPECT_EQ(response.diagnostics[0].code, "INVALID_FASTA");
  EXPECT_TRUE(test::nothing_left(inputs.temp));
}

// The graph is opened once, so a named pipe (or a process substitution) works as the graph.
TEST(InputFaultsThreads, NamedPipeGraphIsAudited) {
  for (const bool gzip : {false, true}) {
    AuditInputs inputs(kGraph, {kSource});
    std::string bytes = kGraph;
    if (gzip) {
      test::write_gzip(inputs.gfa_path, kGraph);
      bytes = test::read_file(inputs.gfa_path);
    }
    fs::remove(inputs.gfa_path);
    ASSERT_EQ(::mkfifo(inputs.gfa_path.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(inputs.gfa_path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const ssize_t put = ::write(fd, bytes.data(), bytes.size());
      (void)put;
      ::close(fd);
    });
    const EngineResponse response = run_engine(inputs.request(), {});
    writer.join();
    ASSERT_TRUE(response.result.has_value()) << ::testing::PrintToString(described(response));
    EXPECT_EQ(response.result->counts().identical, 1u);
    EXPECT_EQ(response.native_provenance->gfa_compression, gzip ? "gzip" : "plain");
  }
}

// The interrupt a caller's poll throws: no std::exception, so that no stage takes it for a fault.
struct Interrupted {};

// A graph read from a named pipe whose writer never comes, or comes and then falls silent
// (plain or gzip, one member cut short), stays interruptible: the poll is called again and again
// while the reading waits, the interrupt it throws comes back with no poll after it (nothing
// waits on once it is thrown), and no file is left behind. With two threads the sources are
// indexed beside the graph, and that reading is stopped too.
TEST(InputFaultsThreads, SilentNamedPipeGraphStaysInterruptible) {
  // Enough polls that the reading has been waiting on the pipe, not only starting.
  constexpr std::uint64_t kInterruptAt = 8;
  const std::string graph = kGraph + "P\ty\t1+\t*\n";
  AuditInputs zipped(graph, {kSource});
  test::write_gzip(zipped.gfa_path, graph);
  const std::string gzip = test::read_file(zipped.gfa_path);
  struct Case {
    const char* name;
    bool writer;
    std::string bytes;  // written before the writer falls silent
  };
  const Case cases[] = {
      {"no writer", false, ""},
      {"writer gives nothing", true, ""},
      {"writer stops within a line", true, "S\t1\tAC"},
      {"writer stops after a line", true, "S\t1\tACGT\n"},
      {"writer stops within a gzip member", true, gzip.substr(0, gzip.size() / 2)}};
  for (const std::uint64_t threads : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      AuditInputs inputs(kGraph, {kSource});
      fs::remove(inputs.gfa_path);
      ASSERT_EQ(::mkfifo(inputs.gfa_path.c_str(), 0600), 0);
      std::optional<test::PipeWriter> writer;
      if (c.writer) writer.emplace(inputs.gfa_path, c.bytes, true);
      std::uint64_t polls = 0;
      auto poll = [&] {
        if (++polls == kInterruptAt) throw Interrupted{};
      };
      EXPECT_THROW(run_engine(inputs.request(StatisticsLevel::basic, threads), poll), Interrupted);
      EXPECT_EQ(polls, kInterruptAt);
      writer.reset();
      EXPECT_TRUE(test::nothing_left(inputs.temp));
    }
  }
}

}  // namespace
}  // namespace loomwise
