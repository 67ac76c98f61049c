// The driver: stage order, which failures become which diagnostic, and when the audit runs.
#include "engine/engine.hpp"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(test::ScratchDir().entries().empty());
}

TEST(Engine, StageFailuresBecomeDiagnosticsInOrder) {
  struct Case {
    const char* name;
    std::string gfa;
    bool missing_source_file;
    bool missing_graph;
    bool temp_not_directory;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"graph file missing", kGraph, false, true, false, {"GFA_READ"}},
      {"source unreadable, graph still read",
       "S\t1\tACGU\nP\tx\t1+\t*\n",
       true,
       false,
       false,
       {"FASTA_READ", "INVALID_NUCLEOTIDE", "UNRESOLVED_SEGMENT"}},
      {"source unreadable, flawless graph", kGraph, true, false, false, {"FASTA_READ"}},
      {"temporary directory is a file", kGraph, false, false, true, {"TEMP_STORE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditInputs inputs(c.gfa, {">x\nACGT\n"});
    AuditRequest request = inputs.request();
    if (c.missing_source_file) request.sources.front().path = inputs.dir / "absent.fa";
    if (c.missing_graph) request.gfa = inputs.dir / "absent.gfa";
    if (c.temp_not_directory) request.tempDir = inputs.fasta_paths.front();
    const EngineResponse response = run_engine(request, {});
    EXPECT_FALSE(response.result.has_value());
    EXPECT_FALSE(response.native_provenance.has_value());
    std::vector<std::string> codes;
    for (const auto& d : response.diagnostics) codes.push_back(d.code);
    EXPECT_EQ(codes, c.codes);
    const Diagnostic& last = response.diagnostics.back();
    if (c.missing_graph) {
      EXPECT_EQ(last.message, "cannot open input");
      EXPECT_EQ(last.path, request.gfa);
      EXPECT_EQ(last.category, DiagnosticCategory::gfa);
    }
    if (c.temp_not_directory) {
      EXPECT_EQ(last.message, "TEMP_STORE directory is unavailable: " + request.tempDir.string());
      EXPECT_EQ(last.category, DiagnosticCategory::operational);
      EXPECT_FALSE(last.path.has_value());
    }
    if (c.missing_source_file) {
      EXPECT_EQ(response.diagnostics.front().message, "cannot open input");
    }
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
