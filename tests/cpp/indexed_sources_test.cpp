// Sources with a faidx index, and the scope "graph": per-chromosome graphs against whole-genome
// files, records read at random, and indexes that disagree with their files.
#include <gtest/gtest.h>

#include <htslib/bgzf.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audit_support.hpp"
#include "index_support.hpp"
#include "core/input_error.hpp"
#include "engine/engine.hpp"
#include "io/faidx.hpp"

namespace loomwise {
namespace {

using test::AuditInputs;

// Three records of 25, 31 and 18 bases in lines of 7: first, middle and last of the file.
const std::vector<std::pair<std::string, std::string>> kGenome = {
    {"chr1", "ACGTACGTTGCAACGTAGCTAGCTA"},
    {"chr2", "TTGACCAGTACGATCGATCGGGCATCAGTCA"},
    {"chr3", "GGCATTACGATCAGTACG"},
};

std::string fasta_text(const std::vector<std::pair<std::string, std::string>>& records,
                       const std::string& line_end = "\n") {
  std::string text;
  for (const auto& [name, bases] : records) {
    text += ">" + name + " some description" + line_end;
    for (std::size_t i = 0; i < bases.size(); i += 7) text += bases.substr(i, 7) + line_end;
  }
  return text;
}

// Small blocks by default, so that records cross block boundaries; one block of the whole text
// for `block` = 0, so that records start inside it.
void write_bgzf(const std::filesystem::path& path, const std::string& text,
                std::size_t block = 16) {
  BGZF* fp = bgzf_open(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  if (block == 0) block = text.size();
  for (std::size_t i = 0; i < text.size(); i += block) {
    ASSERT_GE(bgzf_write(fp, text.data() + i, std::min<std::size_t>(block, text.size() - i)), 0);
    ASSERT_EQ(bgzf_flush(fp), 0);
  }
  ASSERT_EQ(bgzf_close(fp), 0);
}

// A graph embedding `names` of kGenome as one path each, one segment per record.
std::string graph_of(const std::vector<std::string>& names) {
  std::string gfa = "H\tVN:Z:1.0\n";
  for (const auto& [name, bases] : kGenome) {
    for (const auto& n : names) {
      if (n == name) gfa += "S\t" + name + "\t" + bases + "\nP\t" + name + "\t" + name + "+\t*\n";
    }
  }
  return gfa;
}

// Makes the index newer than the file, as one written after it would be.
void touch_after(const std::filesystem::path& index, const std::filesystem::path& file) {
  std::filesystem::last_write_time(
      index, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
}

struct Layout {
  const char* name;
  bool bgzf;
  bool indexed;
  std::string line_end;
  std::size_t block = 16;  // BGZF block size (0: one block)
};

// The graph of one chromosome against the whole genome: only its record is audited, and the
// others are listed as not in this graph, with their lengths; the same with and without an
// index, plain and BGZF, for a record at the start, in the middle and at the end of the file.
TEST(IndexedSources, OneChromosomeAgainstTheWholeGenome) {
  const std::vector<Layout> layouts = {{"plain", false, false, "\n"},
                                       {"plain indexed", false, true, "\n"},
                                       {"plain indexed crlf", false, true, "\r\n"},
                                       {"bgzf", true, false, "\n"},
                                       {"bgzf indexed", true, true, "\n"},
                                       {"bgzf indexed, one block", true, true, "\n", 0}};
  for (const Layout& layout : layouts) {
    for (const auto& [chromosome, bases] : kGenome) {
      SCOPED_TRACE(std::string(layout.name) + " " + chromosome);
      AuditInputs inputs(graph_of({chromosome}), {fasta_text(kGenome, layout.line_end)});
      const std::filesystem::path& fasta = inputs.fasta_paths[0];
      if (layout.bgzf) write_bgzf(fasta, fasta_text(kGenome, layout.line_end), layout.block);
      if (layout.indexed) write_faidx(fasta);
      AuditRequest request = inputs.request();
      request.scope = AuditScope::graph;
      const EngineResponse response = run_engine(request, {});
      ASSERT_TRUE(response.result.has_value()) << test::describe(response.diagnostics.at(0));
      const AuditResult& result = *response.result;
      EXPECT_EQ(result.counts().identical, 1u);
      EXPECT_EQ(result.counts().missing_path, 0u);
      EXPECT_EQ(result.outcomes.size(), 1u);
      EXPECT_EQ(test::outcome_of(result, chromosome).source_length, bases.size());
      ASSERT_TRUE(result.not_in_graph.has_value());
      ASSERT_EQ(result.not_in_graph->size(), 2u);
      for (const NotInGraph& other : *result.not_in_graph) {
        EXPECT_NE(other.identifier, chromosome);
        EXPECT_EQ(other.source_index, 0u);
        for (const auto& [name, b] : kGenome) {
          if (name == other.identifier) {
            EXPECT_EQ(other.source_length, b.size());
          }
        }
      }
      ASSERT_TRUE(response.source_reads.has_value());
      EXPECT_EQ(response.source_reads->at(0), layout.indexed ? "index" : "stream: no index");
    }
  }
}

// A base changed in the file is still found when the record is read at random.
TEST(IndexedSources, RecordReadAtRandomIsComparedBaseByBase) {
  auto genome = kGenome;
  genome[1].second[29] = 'G';
  AuditInputs inputs(graph_of({"chr2"}), {fasta_text(genome)});
  write_faidx(inputs.fasta_paths[0]);
  AuditRequest request = inputs.request();
  request.scope = AuditScope::graph;
  const EngineResponse response = run_engine(request, {});
  ASSERT_TRUE(response.result.has_value());
  EXPECT_EQ(response.result->counts().divergent, 1u);
  EXPECT_EQ(test::outcome_of(*response.result, "chr2").divergence_position, 29u);
}

// The scope "sources" gives the same whole result with and without an index.
TEST(IndexedSources, IndexChangesNothingUnderTheScopeSources) {
  AuditInputs inputs(graph_of({"chr1", "chr3"}), {fasta_text(kGenome)});
  const EngineResponse streamed = run_engine(inputs.request(StatisticsLevel::comprehensive), {});
  write_faidx(inputs.fasta_paths[0]);
  const EngineResponse indexed = run_engine(inputs.request(StatisticsLevel::comprehensive), {});
  ASSERT_TRUE(streamed.result && indexed.result);
  EXPECT_EQ(test::describe_whole(*streamed.result), test::describe_whole(*indexed.result));
  EXPECT_EQ(streamed.result->counts().missing_path, 1u);
  EXPECT_FALSE(streamed.source_reads.has_value());
  EXPECT_EQ(indexed.source_reads, std::vector<std::string>{"index"});
  EXPECT_FALSE(indexed.result->not_in_graph.has_value());
}

struct StaleCase {
  const char* name;
  // Changes the file or its index after both were written.
  std::function<void(const std::filesystem::path& fasta)> spoil;
  std::string note;  // how the source was read instead
  bool chr2_unchanged;
};

// An index that disagrees with its file never gives a verdict: the source is streamed instead
// (with a note saying why), or the audit stops with a diagnostic. Either way chr2's real
// content, which differs from the indexed one, is what is compared.
TEST(IndexedSources, IndexThatDisagreesWithItsFile) {
  auto fai = [](const std::filesystem::path& f) {
    return std::filesystem::path(f.string() + ".fai");
  };
  const std::vector<StaleCase> cases = {
      {"a record grew after indexing, index touched",
       [&](const std::filesystem::path& f) {
         auto genome = kGenome;
         genome[1].second += "ACGT";
         test::write_file(f, fasta_text(genome));
         touch_after(fai(f), f);
       },
       "stream: the index disagrees with the file (record chr2 does not end where the index says)",
       false},
      {"a record missing from the index",
       [&](const std::filesystem::path& f) {
         std::string text = test::read_file(fai(f));
         const std::size_t at = text.find("chr2\t");
         text.erase(at, text.find('\n', at) + 1 - at);
         test::write_file(fai(f), text);
       },
       "stream: the index disagrees with the file (the file holds bases that the index does not "
       "list, before record chr3)",
       true},
      {"a length wrong in the index",
       [&](const std::filesystem::path& f) {
         std::string text = test::read_file(fai(f));
         const std::size_t at = text.find("chr2\t31\t");
         text.replace(at, 8, "chr2\t30\t");
         test::write_file(fai(f), text);
       },
       "stream: the index disagrees with the file (record chr2 does not end where the index says)",
       true},
      {"an index older than the file",
       [&](const std::filesystem::path& f) {
         std::filesystem::last_write_time(
             fai(f), std::filesystem::last_write_time(f) - std::chrono::seconds(5));
       },
       "stream: the index is older than the file", true},
      {"BGZF without .gzi",
       [&](const std::filesystem::path& f) {
         write_bgzf(f, fasta_text(kGenome));
         write_faidx(f);
         std::filesystem::remove(f.string() + ".gzi");
       },
       "stream: a BGZF file needs its .gzi index too", true},
      {"plain gzip with .fai",
       [&](const std::filesystem::path& f) {
         test::write_gzip(f, fasta_text(kGenome));
         touch_after(fai(f), f);
       },
       "stream: plain gzip cannot be read at random", true},
      {"chr1 shorter and chr2 longer, same total: the layout check while reading",
       [&](const std::filesystem::path& f) {
         auto genome = kGenome;
         genome[0].second.erase(0, 7);
         genome[1].second += "ACGTACG";
         test::write_file(f, fasta_text(genome));
         touch_after(fai(f), f);
       },
       "stream: the index disagrees with the file (record chr1 does not end where the index says)",
       false},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    AuditInputs inputs(graph_of({"chr2"}), {fasta_text(kGenome)});
    const std::filesystem::path& fasta = inputs.fasta_paths[0];
    write_faidx(fasta);
    c.spoil(fasta);
    AuditRequest request = inputs.request();
    request.scope = AuditScope::graph;
    const EngineResponse response = run_engine(request, {});
    ASSERT_TRUE(response.result.has_value()) << test::describe(response.diagnostics.at(0));
    ASSERT_TRUE(response.source_reads.has_value());
    EXPECT_EQ(response.source_reads->at(0), c.note);
    EXPECT_EQ(response.result->counts().identical, c.chr2_unchanged ? 1u : 0u);
    EXPECT_EQ(response.result->counts().divergent, c.chr2_unchanged ? 0u : 1u);
  }
}

// Read at random with a layout that lies (same offsets, other line length): a diagnostic of
// the record, never a sequence.
TEST(IndexedSources, LayoutCheckedWhileReading) {
  AuditInputs inputs(graph_of({"chr1"}), {fasta_text(kGenome)});
  const std::filesystem::path& fasta = inputs.fasta_paths[0];
  write_faidx(fasta);
  const FaidxProbe probe = probe_faidx(fasta);
  ASSERT_TRUE(probe.usable) << probe.note;
  FaidxRecord lying = probe.records[0];
  lying.line_bases = 6;
  lying.line_width = 7;
  IndexedFasta file(fasta, false);
  std::string sequence;
  EXPECT_TRUE(file.read(lying, sequence).has_value());
  EXPECT_FALSE(file.read(probe.records[2], sequence).has_value());
  EXPECT_EQ(sequence, kGenome[2].second);
}

// A source read through its index was not checked before the audit: a bad base of a record it
// reads is the same diagnostic as without the index, and no result is given.
TEST(IndexedSources, BadBaseOfARecordReadThroughItsIndex) {
  for (const AuditScope scope : {AuditScope::sources, AuditScope::graph}) {
    SCOPED_TRACE(scope == AuditScope::graph ? "graph" : "sources");
    auto genome = kGenome;
    genome[2].second[4] = 'J';
    AuditInputs inputs(graph_of({"chr3"}), {fasta_text(genome)});
    write_faidx(inputs.fasta_paths[0]);
    AuditRequest request = inputs.request();
    request.scope = scope;
    const EngineResponse response = run_engine(request, {});
    EXPECT_FALSE(response.result.has_value());
    EXPECT_FALSE(response.native_provenance.has_value());
    ASSERT_EQ(response.diagnostics.size(), 1u);
    EXPECT_EQ(test::describe(response.diagnostics[0]),
              "source|INVALID_SOURCE_NUCLEOTIDE|invalid source nucleotide|id=chr3|pos=5|sym='J'");
  }
}

// A long record is read in pieces, with the caller's poll between them.
TEST(IndexedSources, LongRecordReadAtRandomPollsBetweenPieces) {
  test::ScratchDir dir;
  const std::string bases = test::random_bases(40u << 20, 9);
  std::string text = ">long\n";
  for (std::size_t i = 0; i < bases.size(); i += 60) text += bases.substr(i, 60) + "\n";
  test::write_file(dir / "long.fa", text);
  write_faidx(dir / "long.fa");
  const FaidxProbe probe = probe_faidx(dir / "long.fa");
  ASSERT_TRUE(probe.usable) << probe.note;
  IndexedFasta file(dir / "long.fa", false);
  std::string sequence;
  int polls = 0;
  EXPECT_FALSE(file.read(probe.records[0], sequence, [&] { ++polls; }).has_value());
  EXPECT_EQ(polls, 2);  // after 16 and 32 MiB of the 40.7 MiB of lines
  EXPECT_TRUE(sequence == bases);
}

// Records of a megabase or more, in three indexed files (one BGZF, two plain) and one unindexed
// one: every
// record of the indexed files is read at random under either scope, by the workers when there
// are several (the unindexed file is streamed after them). The result, and the diagnostics in
// source and file order, are the same for 1, 2 and 8 threads, also when the budget holds one
// record at a time.
TEST(IndexedSourcesThreads, RecordsReadAtRandomOnEveryThreadCount) {
  struct Record {
    std::string name;
    std::string bases;
  };
  std::vector<std::vector<Record>> files(4);
  std::string gfa = "H\tVN:Z:1.0\n";
  unsigned seed = 1;
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (std::size_t r = 0; r < 3; ++r) {
      Record record{"f" + std::to_string(f) + "r" + std::to_string(r),
                    test::random_bases((1u << 20) + 65536 * (3 * f + r), seed++)};
      gfa += "S\t" + record.name + "\t" + record.bases + "\nP\t" + record.name + "\t" +
             record.name + "+\t*\n";
      files[f].push_back(std::move(record));
    }
  }
  // A difference in one record; the graph lacks f3r0's path (MISSING_PATH under "sources",
  // not in the graph under "graph").
  files[1][2].bases[1000] = files[1][2].bases[1000] == 'A' ? 'C' : 'A';
  gfa.erase(gfa.find("P\tf3r0"), gfa.find('\n', gfa.find("P\tf3r0")) + 1 - gfa.find("P\tf3r0"));
  auto text_of = [](const std::vector<Record>& records) {
    std::string text;
    for (const Record& r : records) {
      text += ">" + r.name + "\n";
      for (std::size_t i = 0; i < r.bases.size(); i += 60) text += r.bases.substr(i, 60) + "\n";
    }
    return text;
  };
  for (const bool bad_bases : {false, true}) {
    std::vector<std::vector<Record>> content = files;
    if (bad_bases) {  // in the middle record of the first file and the last of the third
      content[0][1].bases[77] = 'J';
      content[2][2].bases[5] = 'Q';
    }
    std::vector<std::string> texts;
    for (const auto& records : content) texts.push_back(text_of(records));
    AuditInputs inputs(gfa, texts);
    write_bgzf(inputs.fasta_paths[0], texts[0], 65280);
    for (std::size_t f = 0; f + 1 < files.size(); ++f) write_faidx(inputs.fasta_paths[f]);
    for (const AuditScope scope : {AuditScope::sources, AuditScope::graph}) {
      for (const std::uint64_t memory : {std::uint64_t{1} << 30, std::uint64_t{1} << 20}) {
        std::vector<std::string> first;
        for (const std::uint64_t threads : {1, 2, 8}) {
          SCOPED_TRACE(std::string(scope == AuditScope::graph ? "graph" : "sources") +
                       (bad_bases ? ", bad bases" : "") + ", memory " + std::to_string(memory) +
                       ", threads " + std::to_string(threads));
          AuditRequest request = inputs.request(StatisticsLevel::basic, threads);
          request.scope = scope;
          request.memory_bytes = memory;
          const EngineResponse response = run_engine(request, {});
          std::vector<std::string> lines;
          if (bad_bases) {
            ASSERT_FALSE(response.result.has_value());
            ASSERT_EQ(response.diagnostics.size(), 2u);
            EXPECT_EQ(test::describe(response.diagnostics[0]),
                      "source|INVALID_SOURCE_NUCLEOTIDE|invalid source nucleotide|id=f0r1|pos=78|"
                      "sym='J'");
            EXPECT_EQ(test::describe(response.diagnostics[1]),
                      "source|INVALID_SOURCE_NUCLEOTIDE|invalid source nucleotide|id=f2r2|pos=6|"
                      "sym='Q'");
            EXPECT_EQ(response.diagnostics[0].path, inputs.fasta_paths[0]);
            EXPECT_EQ(response.diagnostics[1].path, inputs.fasta_paths[2]);
            continue;
          }
          ASSERT_TRUE(response.result.has_value()) << test::describe(response.diagnostics.at(0));
          const AuditResult& result = *response.result;
          EXPECT_EQ(result.counts().identical, 10u);
          EXPECT_EQ(result.counts().divergent, 1u);
          EXPECT_EQ(result.counts().missing_path, scope == AuditScope::sources ? 1u : 0u);
          EXPECT_EQ(test::outcome_of(result, "f1r2").divergence_position, 1000u);
          EXPECT_EQ(*response.source_reads,
                    (std::vector<std::string>{"index", "index", "index", "stream: no index"}));
          lines = test::describe_whole(result);
          if (result.not_in_graph) {
            ASSERT_EQ(result.not_in_graph->size(), 1u);
            EXPECT_EQ(result.not_in_graph->at(0).identifier, "f3r0");
          }
          if (first.empty()) {
            first = lines;
          } else {
            EXPECT_EQ(lines, first);
          }
        }
      }
    }
  }
}

TEST(IndexedSources, PlainGzipCannotBeIndexed) {
  test::ScratchDir dir;
  test::write_gzip(dir / "a.fa.gz", fasta_text(kGenome));
  try {
    write_faidx(dir / "a.fa.gz");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bgzip"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a.fa.gz.fai"));
}

// An index is replaced whole or not at all: a file that htslib refuses to index keeps its old
// index untouched, plain and BGZF, and no other file is left beside it.
TEST(IndexedSources, FailedIndexingKeepsTheOldIndex) {
  for (const bool bgzf : {false, true}) {
    SCOPED_TRACE(bgzf ? "BGZF" : "plain");
    test::ScratchDir dir;
    const std::filesystem::path fasta = dir / "a.fa";
    const auto write = [&](const std::string& text) {
      if (bgzf) {
        write_bgzf(fasta, text);
      } else {
        test::write_file(fasta, text);
      }
    };
    write(fasta_text(kGenome));
    write_faidx(fasta);
    const std::string fai = test::read_file(dir / "a.fa.fai");
    const std::string gzi = bgzf ? test::read_file(dir / "a.fa.gzi") : std::string();
    write(">a\nACGT\nACGTACGT\nAC\n");  // lines of unequal length
    EXPECT_THROW(write_faidx(fasta), InputError);
    EXPECT_EQ(test::read_file(dir / "a.fa.fai"), fai);
    if (bgzf) {
      EXPECT_EQ(test::read_file(dir / "a.fa.gzi"), gzi);
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ++files;
    }
    EXPECT_EQ(files, bgzf ? 3u : 2u);
  }
}

// A run that stops before the audit never reads the sources it left to the audit: under the
// scope sources they are read then, so that the problems they hold are reported as without the
// index. Here a repeated name stops the run, and the repeat holds a bad base; and a graph
// problem stops it, with a bad base in a source.
TEST(IndexedSources, RunStoppedBeforeTheAuditReportsTheIndexedSourcesProblems) {
  struct Case {
    const char* name;
    std::string fasta;
    std::string gfa;
  };
  const std::vector<Case> cases = {
      {"a repeated name", ">chr1\n>chr1\nACJT\n>chr2\nGG\n", graph_of({"chr1"})},
      {"a graph problem", fasta_text({{"chr1", "ACGTACGT"}, {"chr2", "GGJG"}}),
       "S\t1\tACGTACGT\nP\tchr1\t1+,9+\t*\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditInputs inputs(c.gfa, {c.fasta});
    AuditRequest request = inputs.request();
    request.scope = AuditScope::sources;
    const std::vector<std::string> unindexed = test::describe_verdict(run_engine(request, {}));
    write_faidx(inputs.fasta_paths[0]);
    const EngineResponse indexed = run_engine(request, {});
    EXPECT_EQ(test::describe_verdict(indexed), unindexed);
    EXPECT_FALSE(indexed.result.has_value());
  }
}

}  // namespace
}  // namespace loomwise
