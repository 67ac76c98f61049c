// The driver: stage order, which failures become which diagnostic, and when the audit runs.
#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "audit_support.hpp"

namespace loomwise {
namespace {

using test::AuditInputs;

const std::string kGraph = "S\t1\tACGT\nP\tx\t1+\t*\n";

TEST(Engine, CleanRunHasResultAndProvenanceAndNoDiagnostics) {
  AuditInputs inputs(kGraph, {">x\nACGT\n"});
  const EngineResponse response = run_engine(inputs.request(), {});
  ASSERT_TRUE(response.result.has_value());
  ASSERT_TRUE(response.native_provenance.has_value());
  EXPECT_TRUE(response.diagnostics.empty());
  EXPECT_EQ(response.native_provenance->fasta_compressions, std::vector<std::string>{"plain"});
  EXPECT_EQ(response.native_provenance->gfa_version, "inferred-1.x");
  EXPECT_EQ(response.native_provenance->path_records, 1u);
  EXPECT_TRUE(response.native_provenance->unspecified_overlaps_as_blunt);
  EXPECT_EQ(response.result->identical, 1u);
  ASSERT_TRUE(response.stage_seconds.sources.has_value());
  ASSERT_TRUE(response.stage_seconds.graph.has_value());
  ASSERT_TRUE(response.stage_seconds.audit.has_value());
  EXPECT_GE(*response.stage_seconds.sources, 0.0);
  EXPECT_GE(*response.stage_seconds.graph, 0.0);
  EXPECT_GE(*response.stage_seconds.audit, 0.0);
  EXPECT_TRUE(std::filesystem::is_empty(inputs.temp));
}

// Each row: what is broken, the codes raised in order, and the message, category and path of
// the last diagnostic ("" for a path means none).
TEST(Engine, StageFailuresBecomeDiagnosticsInOrder) {
  enum class Break { missing_source_file, missing_graph, temp_is_file };
  struct Case {
    const char* name;
    std::string gfa;
    Break broken;
    std::vector<std::string> codes;
    std::string last_message;
    DiagnosticCategory last_category;
    bool last_has_path;
  };
  const Case cases[] = {
      {"graph file missing",
       kGraph,
       Break::missing_graph,
       {"GFA_READ"},
       "cannot open input",
       DiagnosticCategory::gfa,
       true},
      {"source unreadable, graph still read",
       "S\t1\tACGU\nP\tx\t1+\t*\n",
       Break::missing_source_file,
       {"FASTA_READ", "INVALID_NUCLEOTIDE", "UNRESOLVED_SEGMENT"},
       "traversal references an unknown segment",
       DiagnosticCategory::gfa,
       true},
      {"source unreadable, flawless graph",
       kGraph,
       Break::missing_source_file,
       {"FASTA_READ"},
       "cannot open input",
       DiagnosticCategory::source,
       true},
      {"temporary directory is a file",
       kGraph,
       Break::temp_is_file,
       {"TEMP_STORE"},
       "TEMP_STORE directory is unavailable: ",
       DiagnosticCategory::operational,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditInputs inputs(c.gfa, {">x\nACGT\n"});
    AuditRequest request = inputs.request();
    std::string message = c.last_message;
    switch (c.broken) {
      case Break::missing_source_file:
        request.sources.front().path = inputs.dir / "absent.fa";
        break;
      case Break::missing_graph: request.gfa = inputs.dir / "absent.gfa"; break;
      case Break::temp_is_file:
        request.tempDir = inputs.fasta_paths.front();
        message += request.tempDir.string();
        break;
    }
    const EngineResponse response = run_engine(request, {});
    EXPECT_FALSE(response.result.has_value());
    EXPECT_FALSE(response.native_provenance.has_value());
    std::vector<std::string> codes;
    for (const auto& d : response.diagnostics) codes.push_back(d.code);
    EXPECT_EQ(codes, c.codes);
    // The graph is read even after a source diagnostic; the audit never starts.
    EXPECT_TRUE(response.stage_seconds.graph.has_value());
    EXPECT_FALSE(response.stage_seconds.audit.has_value());
    const Diagnostic& last = response.diagnostics.back();
    EXPECT_EQ(last.message, message);
    EXPECT_EQ(last.category, c.last_category);
    EXPECT_EQ(last.path.has_value(), c.last_has_path);
  }
}

TEST(Engine, FailedAuditKeepsProvenanceAndReportsOneDiagnostic) {
  AuditInputs inputs(kGraph, {">x\nACGT\n"});
  // The readers poll once at the end of each file; the third poll comes from the audit.
  for (const char* message : {"audit cancelled", "stopped by the caller"}) {
    int calls = 0;
    const std::string text = message;
    const EngineResponse response = run_engine(inputs.request(), [&] {
      if (++calls <= 2) return;
      if (text == "audit cancelled") throw Cancelled();
      throw std::runtime_error(text);
    });
    EXPECT_FALSE(response.result.has_value());
    ASSERT_TRUE(response.native_provenance.has_value());
    ASSERT_EQ(response.diagnostics.size(), 1u);
    EXPECT_EQ(response.diagnostics[0].code, "AUDIT_FAILED");
    EXPECT_EQ(response.diagnostics[0].message, text);
    EXPECT_TRUE(response.stage_seconds.audit.has_value());
    EXPECT_TRUE(std::filesystem::is_empty(inputs.temp));
  }
}

// The workers are never more than the source records: an absurd count starts two, not a million
// threads, and gives the result of one.
TEST(Engine, WorkersAreBoundedByTheSourceRecords) {
  AuditInputs inputs("S\t1\tACGT\nP\tx\t1+\t*\nP\ty\t1-\t*\n", {">x\nACGT\n>y\nACGA\n"});
  const EngineResponse one = run_engine(inputs.request(StatisticsLevel::comprehensive, 1), {});
  const EngineResponse many =
      run_engine(inputs.request(StatisticsLevel::comprehensive, 1'000'000), {});
  ASSERT_TRUE(one.result && many.result);
  EXPECT_EQ(test::describe_whole(*many.result), test::describe_whole(*one.result));
  EXPECT_EQ(many.result->divergent, 1u);
}

// Memory running out while the graph is read or while the audit runs is one OUT_OF_MEMORY
// diagnostic; what the audit had found is not returned.
TEST(Engine, MemoryExhaustionBecomesOneDiagnostic) {
  AuditInputs inputs(kGraph, {">x\nACGT\n"});
  // The first poll ends the source stage, the second the graph stage, the third is the audit's.
  for (int failing_poll : {2, 3}) {
    SCOPED_TRACE(failing_poll);
    int calls = 0;
    const EngineResponse response = run_engine(inputs.request(), [&] {
      if (++calls == failing_poll) throw std::bad_alloc();
    });
    EXPECT_FALSE(response.result.has_value());
    EXPECT_EQ(response.native_provenance.has_value(), failing_poll == 3);
    ASSERT_EQ(response.diagnostics.size(), 1u);
    EXPECT_EQ(response.diagnostics[0].code, "OUT_OF_MEMORY");
    EXPECT_EQ(response.diagnostics[0].message, "memory allocation failed");
    EXPECT_EQ(response.diagnostics[0].category, DiagnosticCategory::operational);
    EXPECT_TRUE(std::filesystem::is_empty(inputs.temp));
  }
}

TEST(Engine, ExceptionsOtherThanRuntimeErrorsPassThrough) {
  AuditInputs inputs(kGraph, {">x\nACGT\n"});
  struct Signal {};
  int calls = 0;
  EXPECT_THROW(run_engine(inputs.request(),
                          [&] {
                            if (++calls > 2) throw Signal();
                          }),
               Signal);
  calls = 0;
  EXPECT_THROW(run_engine(inputs.request(),
                          [&] {
                            if (++calls > 2) throw std::logic_error("bug");
                          }),
               std::logic_error);
  EXPECT_TRUE(std::filesystem::is_empty(inputs.temp));
}

}  // namespace
}  // namespace loomwise
