// The threaded audit: same outcomes whatever the number of workers, cancellation, failures of a
// worker, the memory budget, and the real graphs of the shared data folder.
#include "engine/audit.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audit_support.hpp"
#include "io/faidx.hpp"
#include "io/gfa_reader.hpp"
#include "io/source_index.hpp"

namespace loomwise {
namespace {

namespace fs = std::filesystem;
using test::AuditInputs;
using test::outcome_of;

// A graph of `count` identifiers over shared and private segments, with forward and reverse
// steps, P records and ranged W records, and sources of which some differ from their traversal
// (substitution, insertion, deletion, truncation), some are missing and some have no traversal.
struct Generated {
  std::string gfa;
  std::string fasta;
};

// Builds both texts in one pass over the identifiers, with all choices drawn from one engine, so
// an added or removed draw changes everything generated after it. Segment names run on across
// identifiers, which keeps every S name unique, and each S line is written before the record that
// steps on it.
Generated generate(unsigned seed, int count, std::size_t segment_max) {
  std::mt19937 rng(seed);
  Generated g;
  int next_segment = 1;
  auto segment = [&](const std::string& bases) {
    const std::string name = std::to_string(next_segment++);
    g.gfa += "S\t" + name + "\t" + bases + "\n";
    return name;
  };
  for (int id = 0; id < count; ++id) {
    std::string spelled, steps_p, steps_w;
    // One to twelve steps of at least one base each, so the spelling is never empty and the modulo
    // by its size below never divides by zero.
    const int steps = 1 + static_cast<int>(rng() % 12);
    for (int s = 0; s < steps; ++s) {
      const std::string bases = test::random_bases(1 + rng() % segment_max, rng());
      const std::string name = segment(bases);
      const bool reverse = rng() % 3 == 0;
      spelled += reverse ? test::reverse_complement(bases) : bases;
      steps_p += (s ? "," : "") + name + (reverse ? "-" : "+");
      steps_w += (reverse ? "<" : ">") + name;
    }
    std::string source = spelled;
    switch (rng() % 6) {
      case 0: {  // substitution
        char& base = source[rng() % source.size()];
        base = base == 'A' ? 'C' : 'A';
        break;
      }
      case 1: source.insert(rng() % source.size(), "ACG"); break;  // insertion
      case 2: source.erase(rng() % source.size(), 1); break;       // deletion
      // Diverges only for a P record: an unranged walk may spell a mere prefix of its source, and
      // a ranged one is compared with its slice alone, which these four bases follow.
      case 3: source += "TTAG"; break;                             // graph ends early
      default: break;                                              // identical
    }
    const std::string name = "id" + std::to_string(id);
    const int layout = static_cast<int>(rng() % 3);
    std::string identifier = name;
    if (layout == 0) {
      g.gfa += "P\t" + name + "\t" + steps_p + "\t*\n";
    } else if (layout == 1) {
      identifier = "s#1#" + name;
      g.gfa += "W\ts\t1\t" + name + "\t*\t*\t" + steps_w + "\n";
    } else {
      identifier = "s#2#" + name;
      // Seven bases ahead of the spelling put the walk at offset 7: a spelling of 20 bases gets
      // the range 7 to 27, start counted from 0 and end exclusive.
      const std::string prefix = test::random_bases(7, rng());
      source = prefix + source;
      g.gfa +=
          "W\ts\t2\t" + name + "\t7\t" + std::to_string(7 + spelled.size()) + "\t" + steps_w + "\n";
      // After a deletion the source is one base shorter than the end of the range, 26 bases
      // against 27, and one A is added so that the range still lies within it.
      if (source.size() < 7 + spelled.size())
        source += std::string(7 + spelled.size() - source.size(), 'A');
    }
    // Skips the extra record below as well. With 60 identifiers nine have no source, and id31,
    // which would also qualify for an extra record, brings none, leaving six extras.
    if (id % 7 == 3) continue;  // no source: MISSING_SOURCE
    g.fasta += ">" + identifier + " generated\n" + source + "\n";
    if (id % 9 == 4) g.fasta += ">" + name + "_extra\n" + test::random_bases(50, rng()) + "\n";
  }
  return g;
}

TEST(AuditThreads, SameOutcomesInTheSameOrderWithAnyNumberOfWorkers) {
  const Generated g = generate(42, 60, 300);
  AuditInputs inputs(g.gfa, {g.fasta});
  for (StatisticsLevel level : {StatisticsLevel::basic, StatisticsLevel::comprehensive}) {
    std::vector<std::string> first;
    for (std::uint64_t threads : {1, 2, 8}) {
      AuditRequest request = inputs.request(level, threads);
      request.memory_bytes = 3000;  // small enough that records wait for each other
      const EngineResponse response = run_engine(request, {});
      ASSERT_TRUE(response.result.has_value()) << response.diagnostics.front().message;
      const AuditResult& r = *response.result;
      const StatusCounts counts = r.counts();
      EXPECT_EQ(counts.identical + counts.divergent + counts.missing_path + counts.missing_source,
                r.outcomes.size());
      EXPECT_GT(counts.divergent, 5u);
      EXPECT_GT(counts.missing_source, 2u);
      EXPECT_GT(counts.missing_path, 2u);
      for (std::size_t i = 1; i < r.outcomes.size(); ++i) {
        EXPECT_LT(r.outcomes[i - 1].identifier, r.outcomes[i].identifier);
      }
      const auto described = test::describe_whole(r);
      if (first.empty()) {
        first = described;
      } else {
        EXPECT_EQ(described, first) << threads << " workers";
      }
      EXPECT_TRUE(test::nothing_left(inputs.temp));
    }
  }
}

// With an index, the records the graph embeds are read at random, by the workers too: the same
// outcomes as streaming them, with any number of workers and a budget that makes them wait for
// each other; and the caller's exception still ends such an audit after every thread is joined.
TEST(AuditThreads, RecordsReadAtRandomGiveTheSameOutcomesAsStreamed) {
  const Generated g = generate(42, 60, 300);
  AuditInputs inputs(g.gfa, {g.fasta});
  for (StatisticsLevel level : {StatisticsLevel::basic, StatisticsLevel::comprehensive}) {
    if (fs::exists(inputs.fasta_paths[0].string() + ".fai")) {
      fs::remove(inputs.fasta_paths[0].string() + ".fai");
    }
    AuditRequest request = inputs.request(level, 2);
    request.scope = AuditScope::graph;
    request.memory_bytes = 3000;
    const EngineResponse streamed = run_engine(request, {});
    ASSERT_TRUE(streamed.result.has_value());
    EXPECT_GT(streamed.result->counts().divergent, 5u);
    write_faidx(inputs.fasta_paths[0]);
    for (std::uint64_t threads : {1, 2, 8}) {
      request.threads = threads;
      const EngineResponse indexed = run_engine(request, {});
      ASSERT_TRUE(indexed.result.has_value()) << indexed.diagnostics.front().message;
      EXPECT_EQ(indexed.source_reads, std::vector<std::string>{"index"});
      EXPECT_EQ(test::describe_whole(*indexed.result), test::describe_whole(*streamed.result))
          << threads << " workers";
      EXPECT_TRUE(test::nothing_left(inputs.temp));
    }
    // Thrown at the first poll of the audit stage, while the records are read at random.
    struct Interrupt {};
    Progress progress;
    request.threads = 4;
    EXPECT_THROW(run_engine(
                     request,
                     [&] {
                       if (progress.audit.started.load()) throw Interrupt();
                     },
                     &progress),
                 Interrupt);
    EXPECT_TRUE(test::nothing_left(inputs.temp));
  }
}

// The generated records dealt out to `files` FASTA texts, record by record in turn.
std::vector<std::string> dealt(const std::string& fasta, std::size_t files) {
  std::vector<std::string> texts(files);
  std::size_t record = 0;
  for (std::size_t at = 0; at < fasta.size();) {
    std::size_t end = fasta.find("\n>", at);
    end = end == std::string::npos ? fasta.size() : end + 1;
    texts[record++ % files] += fasta.substr(at, end - at);
    at = end;
  }
  return texts;
}

// Several sources, some gzip and one with an index, are read at once by the calling thread and
// the workers, a source each: the same outcomes, in the same order, under both scopes, with any
// number of threads and a budget that makes the readers wait for each other.
TEST(AuditThreads, SeveralSourcesReadAtOnceGiveTheSameOutcomes) {
  const Generated g = generate(11, 80, 300);
  AuditInputs inputs(g.gfa, dealt(g.fasta, 6));
  for (std::size_t f : {1, 3, 4}) {
    test::write_gzip(inputs.fasta_paths[f], test::read_file(inputs.fasta_paths[f]));
  }
  write_faidx(inputs.fasta_paths[5]);
  for (AuditScope scope : {AuditScope::sources, AuditScope::graph}) {
    for (StatisticsLevel level : {StatisticsLevel::basic, StatisticsLevel::comprehensive}) {
      std::vector<std::string> first;
      for (std::uint64_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        AuditRequest request = inputs.request(level, threads);
        request.scope = scope;
        request.memory_bytes = 3000;
        request.differences = true;
        const EngineResponse response = run_engine(request, {});
        ASSERT_TRUE(response.result.has_value()) << response.diagnostics.front().message;
        EXPECT_GT(response.result->counts().divergent, 5u);
        std::vector<std::string> described = test::describe_whole(*response.result);
        if (response.result->not_in_graph) {
          for (const NotInGraph& r : *response.result->not_in_graph) {
            described.push_back(r.identifier + " " + std::to_string(r.source_index));
          }
        }
        if (response.result->differences) {
          described.push_back(std::to_string(response.result->differences->size()) + " rows");
        }
        if (first.empty()) {
          first = described;
        } else {
          EXPECT_EQ(described, first);
        }
        EXPECT_TRUE(test::nothing_left(inputs.temp));
      }
    }
  }
}

// The problems of several sources read at once come in request order, and in file order within
// a file, whichever thread read which file: bases outside the alphabet, identifiers repeated
// across files, a file that ends in a fault and one that does not open.
TEST(AuditThreads, ProblemsOfSourcesReadAtOnceComeInRequestOrder) {
  const Generated g = generate(12, 40, 200);
  std::vector<std::string> texts = dealt(g.fasta, 5);
  texts[1] = ">bad1\nACGTJACGT\n" + texts[1] + ">bad2\nACXT\n";
  // A repeat of an identifier the first file holds, and one within the file.
  texts[3] += ">id0\nACGT\n>twice\nACGT\n>twice\nACGT\n";
  texts[4] = "sequence before any header\n" + texts[4];
  AuditInputs inputs(g.gfa, texts);
  test::write_gzip(inputs.fasta_paths[3], test::read_file(inputs.fasta_paths[3]));
  AuditRequest request = inputs.request(StatisticsLevel::basic, 1);
  request.sources.push_back(request.sources[0]);
  request.sources.back().path = inputs.dir / "absent.fa";
  std::vector<std::string> first;
  for (std::uint64_t threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    request.threads = threads;
    const EngineResponse response = run_engine(request, {});
    EXPECT_FALSE(response.result.has_value());
    std::vector<std::string> described;
    for (const Diagnostic& d : response.diagnostics) {
      described.push_back(test::describe(d, true) + " " + d.identifier.value_or(""));
    }
    if (first.empty()) {
      first = described;
    } else {
      EXPECT_EQ(described, first);
    }
  }
  std::vector<std::string> codes;
  for (const Diagnostic& d : run_engine(request, {}).diagnostics) {
    codes.push_back(d.code + " " + d.path->filename().string() + " " + d.identifier.value_or(""));
  }
  const std::string f1 = inputs.fasta_paths[1].filename().string();
  const std::string f3 = inputs.fasta_paths[3].filename().string();
  const std::string f4 = inputs.fasta_paths[4].filename().string();
  EXPECT_EQ(codes, (std::vector<std::string>{
                       "INVALID_SOURCE_NUCLEOTIDE " + f1 + " bad1",
                       "INVALID_SOURCE_NUCLEOTIDE " + f1 + " bad2",
                       "DUPLICATE_SEQUENCE_IDENTIFIER " + f3 + " id0",
                       "DUPLICATE_SEQUENCE_IDENTIFIER " + f3 + " twice",
                       "INVALID_FASTA " + f4 + " ",
                       "FASTA_READ absent.fa ",
                   }));
}

TEST(AuditThreads, NoWorkerRequestedStillFinishes) {
  const Generated g = generate(7, 10, 50);
  AuditInputs inputs(g.gfa, {g.fasta});
  const EngineResponse response = run_engine(inputs.request(StatisticsLevel::comprehensive, 0), {});
  ASSERT_TRUE(response.result.has_value());
  EXPECT_EQ(response.result->outcomes.size(), 10u + 1u);  // one extra source record
}

// Reads the graph into its own directory, so that the audit's directory holds only what the
// audit itself creates.
struct DirectAudit {
  explicit DirectAudit(const Generated& g) : inputs(g.gfa, {g.fasta}) {
    graph_temp = inputs.dir / "graph";
    fs::create_directory(graph_temp);
    index = index_sources(inputs.request().sources, {});
    graph = std::make_unique<GraphReadResult>(
        read_graph(inputs.gfa_path, index.lengths, graph_temp, {}));
  }
  AuditResult run(const AuditRequest& request, Cancellation& cancellation,
                  const std::function<void()>& poll) {
    std::atomic<std::uint64_t> bases_done{0};
    std::vector<Diagnostic> source_diagnostics;
    return audit(request, graph->graph, index, cancellation, poll, bases_done,
                 source_diagnostics);
  }
  AuditInputs inputs;
  fs::path graph_temp;
  SourceIndex index;
  std::unique_ptr<GraphReadResult> graph;
};

TEST(AuditThreads, FlagSetMidAuditEndsItAfterJoiningEveryThread) {
  DirectAudit a(generate(3, 80, 400));
  for (std::uint64_t threads : {1, 4}) {
    Cancellation cancellation;
    int polls = 0;
    AuditRequest request = a.inputs.request(StatisticsLevel::comprehensive, threads);
    try {
      a.run(request, cancellation, [&] {
        if (++polls == 20) cancellation.cancel();
      });
      FAIL() << "the audit was not cancelled";
    } catch (const Cancelled& e) {
      EXPECT_STREQ(e.what(), "audit cancelled");
    }
    EXPECT_TRUE(test::nothing_left(a.inputs.temp));
  }
}

TEST(AuditThreads, CallersExceptionEndsTheAuditAndIsRethrown) {
  DirectAudit a(generate(4, 40, 400));
  struct Interrupt {};
  Cancellation cancellation;
  int polls = 0;
  EXPECT_THROW(
      a.run(a.inputs.request(StatisticsLevel::comprehensive, 2), cancellation,
            [&] {
              if (++polls == 10) throw Interrupt();
            }),
      Interrupt);
  EXPECT_TRUE(cancellation.cancelled());
  EXPECT_TRUE(test::nothing_left(a.inputs.temp));
}

TEST(AuditThreads, WorkerSpoolFailureIsTheAuditsError) {
  DirectAudit a(generate(5, 40, 200));
  Cancellation cancellation;
  const fs::path temp = a.inputs.temp;
  // The directory for spilled sources disappears as soon as streaming starts.
  try {
    a.run(a.inputs.request(StatisticsLevel::comprehensive, 2), cancellation,
          [&] { fs::remove_all(temp); });
    FAIL() << "the audit did not fail";
  } catch (const TempStoreError& e) {
    EXPECT_EQ(e.reason(), "directory is unavailable");
    EXPECT_EQ(e.file(), temp);
  }
}

TEST(AuditThreads, BudgetBoundsTheBytesHeldExceptForOversizedRecords) {
  const Generated g = generate(9, 50, 200);
  AuditInputs inputs(g.gfa, {g.fasta});
  std::uint64_t largest = 0, total = 0, of_largest = 0;
  {
    const SourceIndex index = index_sources(inputs.request().sources, {});
    for (const auto& [id, length] : index.lengths) {
      largest = std::max(largest, length);
      total += length;
    }
    for (const auto& [id, length] : index.lengths) of_largest += length == largest;
  }
  for (std::uint64_t threads : {1, 3}) {
    AuditRequest request = inputs.request(StatisticsLevel::basic, threads);
    request.memory_bytes = largest + 10;
    ASSERT_LT(request.memory_bytes * 4, total);
    const EngineResponse response = run_engine(request, {});
    ASSERT_TRUE(response.result.has_value());
    const MemoryTelemetry& t = response.result->telemetry;
    EXPECT_EQ(t.limit_bytes, largest + 10);
    EXPECT_LE(t.peak_tracked_bytes, t.limit_bytes);
    EXPECT_EQ(t.oversized_contigs, 0u);

    request.memory_bytes = largest - 1;  // the largest record is now oversized: held alone
    const EngineResponse tight = run_engine(request, {});
    const MemoryTelemetry& u = tight.result->telemetry;
    EXPECT_EQ(u.oversized_contigs, of_largest);
    EXPECT_EQ(u.peak_tracked_bytes, largest);
  }
}

// One worker and several divergent pairs, with a budget that holds one pair but not a pair
// and a waiting record: the alignment thread would wait for bytes that only the blocked worker
// could release. The audit must finish and align every pair.
TEST(AuditThreads, AlignerNeverWaitsForeverOnRecordsParkedInHandOffs) {
  std::string gfa, fasta;
  const int count = 8;
  const std::size_t length = 2000;
  for (int i = 0; i < count; ++i) {
    std::string bases = test::random_bases(length, 100 + i);
    gfa += "S\t" + std::to_string(i + 1) + "\t" + bases + "\n";
    gfa += "P\tp" + std::to_string(i) + "\t" + std::to_string(i + 1) + "+\t*\n";
    bases[length / 2] = bases[length / 2] == 'A' ? 'C' : 'A';
    fasta += ">p" + std::to_string(i) + "\n" + bases + "\n";
  }
  AuditInputs inputs(gfa, {fasta});
  AuditRequest request = inputs.request(StatisticsLevel::comprehensive, 1);
  request.memory_bytes = 2 * length + length / 2;
  const EngineResponse response = run_engine(request, {});
  ASSERT_TRUE(response.result.has_value());
  EXPECT_EQ(response.result->counts().divergent, static_cast<std::uint64_t>(count));
  for (const Outcome& o : response.result->outcomes) {
    EXPECT_EQ(o.comparison->alignment_status, AlignmentStatus::complete) << o.identifier;
    EXPECT_EQ(o.comparison->edit_distance, 1u);
  }
  EXPECT_TRUE(test::nothing_left(inputs.temp));
}

// ---- real graphs -------------------------------------------------------------------------

struct RealCase {
  std::string gfa;
  std::string fasta;
  std::uint64_t identical, missing_path, missing_source;
  // Known digests of one source record, from sha256sum and b3sum of its upper-cased bases.
  std::string identifier;
  std::string sha256;
  std::string blake3;
};

// The real graphs and what auditing them must give, one tab-separated row each, shared with the
// R tests; "-" where a row names no identifier to check.
std::vector<RealCase> real_cases() {
  std::vector<RealCase> cases;
  std::istringstream table(test::read_file(test::fixture("real_graphs.tsv")));
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // A row ending in a tab yields seven fields, as getline gives no empty last field, so a blank
    // last column needs the "-".
    if (f.size() != 8) throw std::runtime_error("bad row in real_graphs.tsv: " + line);
    cases.push_back(RealCase{f[0], f[1], std::stoull(f[2]), std::stoull(f[3]), std::stoull(f[4]),
                             f[5] == "-" ? "" : f[5], f[6], f[7]});
  }
  return cases;
}

TEST(AuditThreads, RealGraphsSpellTheirSources) {
  LOOMWISE_REQUIRE_SHARED_DATA();
  const fs::path data = test::shared_data();
  for (const RealCase& c : real_cases()) {
    SCOPED_TRACE(c.gfa + " against " + c.fasta);
    test::ScratchDir temp;
    AuditRequest request;
    SourceSpec source_spec;
    source_spec.path = data / c.fasta;
    request.sources.push_back(source_spec);
    request.gfa = data / c.gfa;
    request.statistics = StatisticsLevel::comprehensive;
    request.threads = 2;
    request.temp_dir = temp.path();
    const EngineResponse response = run_engine(request, {});
    ASSERT_TRUE(response.diagnostics.empty()) << response.diagnostics.front().message;
    const AuditResult& r = *response.result;
    const StatusCounts counts = r.counts();
    EXPECT_EQ(counts.identical, c.identical);
    EXPECT_EQ(counts.divergent, 0u);
    EXPECT_EQ(counts.missing_path, c.missing_path);
    EXPECT_EQ(counts.missing_source, c.missing_source);
    for (const Outcome& o : r.outcomes) {
      if (o.status != OutcomeStatus::IDENTICAL) continue;
      EXPECT_EQ(o.graph_digests->sha256, o.source_digests->sha256) << o.identifier;
      EXPECT_EQ(o.graph_digests->blake3, o.source_digests->blake3) << o.identifier;
      EXPECT_EQ(o.comparison->bases.matched, o.source_length);
    }
    if (!c.identifier.empty()) {
      const Outcome& o = outcome_of(r, c.identifier);
      EXPECT_EQ(o.source_digests->sha256, c.sha256);
      EXPECT_EQ(o.source_digests->blake3, c.blake3);
    }
    if (c.missing_path == 1) {
      EXPECT_EQ(outcome_of(r, "chm1__LPA__tig00000003").status, OutcomeStatus::MISSING_PATH);
    }
    EXPECT_TRUE(temp.entries().empty());
  }
}

}  // namespace
}  // namespace loomwise
