// The driver: stage order, which failures become which diagnostic, and when the audit runs.
#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>

#include "audit_support.hpp"
#include "case_table_support.hpp"

namespace loomwise {
namespace {

using test::AuditInputs;

const std::string kGraph = "S\t1\tACGT\nP\tx\t1+\t*\n";

TEST(Engine, CleanRunHasResultAndProvenanceAndNoDiagnostics) {
  AuditInputs inputs(kGraph, {">x\nACGT\n"});
  const auto start = std::chrono::steady_clock::now();
  const EngineResponse response = run_engine(inputs.request(), {});
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(response.result.has_value());
  ASSERT_TRUE(response.native_provenance.has_value());
  EXPECT_TRUE(response.diagnostics.empty());
  EXPECT_EQ(response.native_provenance->fasta_compressions, std::vector<std::string>{"plain"});
  EXPECT_EQ(response.native_provenance->gfa_version, "inferred-1.x");
  EXPECT_EQ(response.native_provenance->path_records, 1u);
  EXPECT_TRUE(response.native_provenance->unspecified_overlaps_as_blunt);
  EXPECT_EQ(response.result->counts().identical, 1u);
  ASSERT_TRUE(response.stage_seconds.sources.has_value());
  ASSERT_TRUE(response.stage_seconds.graph.has_value());
  ASSERT_TRUE(response.stage_seconds.audit.has_value());
  // Each stage is timed in seconds, within the run.
  for (const double seconds : {*response.stage_seconds.sources, *response.stage_seconds.graph,
                               *response.stage_seconds.audit}) {
    EXPECT_GE(seconds, 0.0);
    EXPECT_LE(seconds, wall);
  }
  EXPECT_TRUE(test::nothing_left(inputs.temp));
}

// Each case of the shared table, audited whole against its FASTA fixtures: the readers' diagnostics
// in order, the graph's facts, and whether the audit ran, with each outcome when it did.
TEST(Engine, FixtureCasesEndInTheirStateWithTheirDiagnostics) {
  for (const test::GfaCase& c : test::gfa_cases()) {
    SCOPED_TRACE(c.name);
    test::ScratchDir temp;
    AuditRequest request;
    for (const auto& path : c.fastas) {
      SourceSpec source;
      source.path = path;
      request.sources.push_back(source);
    }
    request.gfa = c.gfa;
    request.temp_dir = temp.path();
    request.path_subranges = c.path_subranges;
    const EngineResponse response = run_engine(request, {});
    std::vector<std::string> diagnostics;
    for (const Diagnostic& d : response.diagnostics) diagnostics.push_back(test::describe(d));
    EXPECT_EQ(diagnostics, c.diagnostics);
    EXPECT_EQ(response.result ? "completed" : "invalid", c.state);
    std::vector<std::string> outcomes;
    if (response.result) {
      for (const Outcome& o : response.result->outcomes) {
        outcomes.push_back(o.identifier + "=" + status_name(o.status));
      }
    }
    EXPECT_EQ(outcomes, c.outcomes);
    // The provenance comes with a completed audit only.
    ASSERT_EQ(response.native_provenance.has_value(), response.result.has_value());
    if (!response.native_provenance) continue;
    EXPECT_EQ(response.native_provenance->gfa_version, c.version);
    EXPECT_EQ(response.native_provenance->path_records, c.paths);
    EXPECT_EQ(response.native_provenance->walk_records, c.walks);
    EXPECT_EQ(response.native_provenance->unspecified_overlaps_as_blunt, c.blunt);
    EXPECT_TRUE(test::nothing_left(temp.path()));
  }
}

// What a progress bar is drawn from: each stage's counters end at their totals, which the
// engine knew from the start (the sizes of the files, the bases of the source records).
TEST(Engine, ProgressCountersEndAtTheirTotals) {
  AuditInputs inputs(kGraph, {">x\nACGT\n", ">y\n" + test::random_bases(3u << 20, 4) + "\n"});
  std::uint64_t source_bytes = 0;
  for (const auto& path : inputs.fasta_paths) source_bytes += std::filesystem::file_size(path);
  for (const std::uint64_t threads : {1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Progress progress;
    std::uint64_t polls_seeing_sources = 0;
    const EngineResponse response = run_engine(
        inputs.request(StatisticsLevel::basic, threads),
        [&] { polls_seeing_sources += progress.sources.started.load() ? 1 : 0; }, &progress);
    ASSERT_TRUE(response.result.has_value());
    EXPECT_GT(polls_seeing_sources, 0u);
    const StageProgress* stages[] = {&progress.sources, &progress.graph, &progress.audit};
    for (const StageProgress* stage : stages) {
      EXPECT_TRUE(stage->started.load());
      EXPECT_TRUE(stage->finished.load());
      EXPECT_EQ(stage->done.load(), stage->total.load());
    }
    EXPECT_EQ(progress.sources.total.load(), source_bytes);
    EXPECT_EQ(progress.graph.total.load(), std::filesystem::file_size(inputs.gfa_path));
    EXPECT_EQ(progress.audit.total.load(), 4u + (3u << 20));
  }
}

// Each row: what is broken, the codes raised in order, and the message, category and path of
// the last diagnostic ("" for a path means none). With two threads the sources are indexed
// while the graph is read: the diagnostics stay the same, in the same order.
TEST(Engine, StageFailuresBecomeDiagnosticsInOrder) {
  enum class Break { nothing, missing_source_file, missing_graph, temp_is_file };
  struct Case {
    const char* name;
    std::string gfa;
    Break broken;
    std::vector<std::string> codes;
    std::string last_message;
    DiagnosticCategory last_category;
    bool last_has_path;
    std::string fasta = ">x\nACGT\n";
  };
  const Case cases[] = {
      {"range checks keep their place among the reader's diagnostics",
       "S\t1\tACGT\nW\ts\t1\tx\t0\t9\t>1\nS\t2\tACGU\nW\ts\t1\tx\t9\t12\t>1\n",
       Break::nothing,
       {"INVALID_SOURCE_NUCLEOTIDE", "W_RANGE_OUT_OF_BOUNDS", "INVALID_NUCLEOTIDE",
        "W_RANGE_OUT_OF_BOUNDS"},
       "walk range exceeds source sequence",
       DiagnosticCategory::correspondence,
       true,
       ">s#1#x\nACGT\n>q\nANGX\n"},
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
       "the temporary store failed",
       DiagnosticCategory::operational,
       true},
  };
  for (const Case& c : cases) {
    for (const std::uint64_t threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      AuditInputs inputs(c.gfa, {c.fasta});
      AuditRequest request = inputs.request(StatisticsLevel::basic, threads);
      std::string message = c.last_message;
      switch (c.broken) {
        case Break::nothing: break;
        case Break::missing_source_file:
          request.sources.front().path = inputs.dir / "absent.fa";
          break;
        case Break::missing_graph: request.gfa = inputs.dir / "absent.gfa"; break;
        case Break::temp_is_file:
          request.temp_dir = inputs.fasta_paths.front();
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
      if (c.broken == Break::temp_is_file) {
        EXPECT_EQ(test::describe(last, true),
                  "operational|TEMP_STORE|the temporary store failed|" +
                      request.temp_dir.filename().string() + "|reason=directory is unavailable");
      }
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
    EXPECT_TRUE(response.stage_seconds.audit.has_value());
    EXPECT_TRUE(test::nothing_left(inputs.temp));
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
  EXPECT_EQ(many.result->counts().divergent, 1u);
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
    EXPECT_TRUE(test::nothing_left(inputs.temp));
  }
}

// With two threads the first calls may come while the graph is read or while the engine waits
// for the index of a long source.
TEST(Engine, ExceptionsOtherThanRuntimeErrorsPassThrough) {
  AuditInputs inputs(kGraph, {">x\nACGT\n>long\n" + test::random_bases(40u << 20, 3) + "\n"});
  struct Signal {};
  for (const std::uint64_t threads : {1, 2}) {
    for (const int after : {0, 2}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", after " + std::to_string(after));
      const AuditRequest request = inputs.request(StatisticsLevel::basic, threads);
      int calls = 0;
      EXPECT_THROW(run_engine(request,
                              [&] {
                                if (++calls > after) throw Signal();
                              }),
                   Signal);
      calls = 0;
      EXPECT_THROW(run_engine(request,
                              [&] {
                                if (++calls > after) throw std::logic_error("bug");
                              }),
                   std::logic_error);
      EXPECT_TRUE(test::nothing_left(inputs.temp));
    }
  }
}

// Two ways for the temporary store to fail after its files were created: in the graph stage, a
// graph whose segment spool grows past what the store takes; in the audit stage, a small graph
// whose one source differs and is longer, so that at the comprehensive level it is set aside in
// a spool of its own. Both must end in one TEMP_STORE diagnostic and leave nothing behind.
struct StoreFault {
  const char* stage;
  std::string gfa;
  std::string fasta;
  bool provenance;  // the audit stage ran
};

std::vector<StoreFault> store_faults() {
  const std::string big = test::random_bases(100000, 11);
  return {{"graph", "S\t1\t" + big + "\nP\tx\t1+\t*\n", ">x\n" + big + "\n", false},
          {"audit", kGraph, ">x\nACGA" + big + "\n", true}};
}

// Runs the audit of `inputs` at the comprehensive level and describes its end in one line:
// the diagnostics as code|message, then whether provenance is present and the directory empty.
std::string run_fault(const test::AuditInputs& inputs) {
  const EngineResponse response = run_engine(inputs.request(StatisticsLevel::comprehensive), {});
  std::string out;
  for (const Diagnostic& d : response.diagnostics) {
    out += std::string(category_name(d.category)) + "|" + d.code + "|" + d.message +
           (d.details.count("reason") != 0 ? "|" + d.details.at("reason") : "") +
           (d.path ? "|" + d.path->string() : "") + "\n";
  }
  out += response.native_provenance ? "provenance" : "no provenance";
  out += test::nothing_left(inputs.temp) ? ", nothing left" : ", files left";
  return out;
}

void expect_one_store_diagnostic(const std::string& got, const StoreFault& fault,
                                 const std::string& reason) {
  const std::string line =
      "operational\\|TEMP_STORE\\|the temporary store failed\\|" + reason +
      "\\|.*/tmp/loomwiseAudit-[0-9a-f]{32}\\.tmp";
  const std::string end = fault.provenance ? "provenance" : "no provenance";
  EXPECT_TRUE(std::regex_match(got, std::regex(line + "\n" + end + ", nothing left")))
      << fault.stage << ": " << got;
}

// Checked in a child process, whose file-size limit is lowered for the run: were the write to
// cross it, the signal would end the child.
TEST(Engine, FileSizeLimitIsATempStoreDiagnosticInEveryStage) {
  for (const StoreFault& fault : store_faults()) {
    test::AuditInputs inputs(fault.gfa, {fault.fasta});
    const std::string got = test::in_child([&] {
      const rlimit limit{65536, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
      return run_fault(inputs);
    });
    expect_one_store_diagnostic(
        got, fault, "write failed: file too large \\(the file-size limit is 65536 bytes\\)");
  }
}

// Mounts a small tmpfs over `directory` in a mount namespace of the calling process's own, so
// nothing outside it sees the mount. Returns an empty text, or why it could not be done.
std::string mount_small_tmpfs(const std::filesystem::path& directory, bool read_only) {
  if (::geteuid() != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no user namespace";
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return "no mount namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "no private mounts";
  const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
  if (::mount("tmpfs", directory.c_str(), "tmpfs", flags, "size=64k") != 0) return "no tmpfs";
  return "";
}

// A full file system and a read-only one, made in a child process where it can mount a tmpfs
// of its own without privileges of the machine (skipped where it cannot).
TEST(Engine, FullOrReadOnlyFileSystemIsATempStoreDiagnosticInEveryStage) {
  struct Case {
    bool read_only;
    const char* reason;
  };
  for (const Case& c : {Case{false, "write failed: no space left on device"},
                        Case{true, "read-only file system"}}) {
    for (const StoreFault& fault : store_faults()) {
      // A read-only store fails at its creation, before the graph is read.
      if (c.read_only && fault.provenance) continue;
      test::AuditInputs inputs(fault.gfa, {fault.fasta});
      const std::string got = test::in_child([&] {
        const std::string refused = mount_small_tmpfs(inputs.temp, c.read_only);
        return refused.empty() ? run_fault(inputs) : "skip: " + refused;
      });
      if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << "cannot mount a small file system: " << got;
      expect_one_store_diagnostic(got, fault, c.reason);
    }
  }
}

// The directory goes away while the audit runs. The graph's spools hold their files already
// and need no name, so a basic audit completes; a divergent source to set aside at the
// comprehensive level needs a new file, and that is one TEMP_STORE diagnostic.
TEST(Engine, TemporaryDirectoryRemovedMidRun) {
  struct Case {
    int removed_at_poll;  // 2: the end of the graph file, 3: the audit's first record
    StatisticsLevel level;
    bool completes;
  };
  const Case cases[] = {{2, StatisticsLevel::basic, true},
                        {3, StatisticsLevel::basic, true},
                        {2, StatisticsLevel::comprehensive, false},
                        {3, StatisticsLevel::comprehensive, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed_at_poll);
    AuditInputs inputs(kGraph, {">x\nACGA\n"});
    int calls = 0;
    const EngineResponse response = run_engine(inputs.request(c.level), [&] {
      if (++calls == c.removed_at_poll) std::filesystem::remove_all(inputs.temp);
    });
    EXPECT_FALSE(std::filesystem::exists(inputs.temp));
    ASSERT_TRUE(response.native_provenance.has_value());
    if (c.completes) {
      ASSERT_TRUE(response.result.has_value());
      EXPECT_EQ(response.result->counts().divergent, 1u);
      EXPECT_TRUE(response.diagnostics.empty());
    } else {
      ASSERT_EQ(response.diagnostics.size(), 1u);
      EXPECT_EQ(test::describe(response.diagnostics[0]),
                "operational|TEMP_STORE|the temporary store failed|reason=directory is unavailable");
      EXPECT_EQ(response.diagnostics[0].path, inputs.temp);
    }
    EXPECT_EQ(inputs.dir.entries().size(), 2u);  // the graph and the source only
  }
}

// A process killed in the middle of an audit, by a signal it cannot catch or by one it does
// not handle, leaves no spool file: while it runs, its spools are open files without names.
TEST(Engine, KilledMidAuditLeavesNoFile) {
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    AuditInputs inputs(kGraph, {">x\nACGA\n"});
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(channel[0]);
      int calls = 0;
      run_engine(inputs.request(StatisticsLevel::comprehensive), [&] {
        if (++calls < 3) return;  // the third poll comes from the audit
        const char ready = 'r';
        if (::write(channel[1], &ready, 1) != 1) ::_exit(2);
        for (;;) ::pause();
      });
      ::_exit(1);
    }
    ::close(channel[1]);
    char ready = 0;
    ASSERT_EQ(::read(channel[0], &ready, 1), 1);
    ::close(channel[0]);
    EXPECT_EQ(test::unlinked_files_held(std::to_string(pid), inputs.temp).size(), 2u);
    EXPECT_TRUE(std::filesystem::is_empty(inputs.temp));
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_TRUE(std::filesystem::is_empty(inputs.temp));
  }
}

// The sources indexed on a thread of their own while this one reads the graph and reads the
// progress counters in its poll: same response as with one thread, and nothing for a race
// detector to find. A poll that interrupts while the index is still running stops it cleanly.
TEST(EngineThreads, IndexBesideTheGraph) {
  const std::string bases = test::random_bases(1u << 20, 12);
  AuditInputs inputs("S\t1\t" + bases + "\nP\tx\t1+\t*\nW\ts\t1\ty\t0\t5\t>1\n",
                     {">x\n" + bases + "\n", ">s#1#y\nACGT\n>z\n" + bases + "\n"});
  auto describe = [](const EngineResponse& r) {
    std::string out;
    for (const Diagnostic& d : r.diagnostics) out += test::describe(d, true) + "\n";
    if (r.result) out += std::to_string(r.result->counts().identical) + " identical";
    return out;
  };
  const std::string one = describe(run_engine(inputs.request(), {}));
  EXPECT_NE(one.find("W_RANGE_OUT_OF_BOUNDS"), std::string::npos);
  for (int round = 0; round < 3; ++round) {
    Progress progress;
    std::uint64_t seen = 0;
    const EngineResponse two = run_engine(
        inputs.request(StatisticsLevel::basic, 2),
        [&] { seen += progress.sources.done.load() + progress.graph.done.load(); }, &progress);
    EXPECT_EQ(describe(two), one);
  }
  struct Interrupt {};
  int calls = 0;
  EXPECT_THROW(run_engine(inputs.request(StatisticsLevel::basic, 2),
                          [&] {
                            if (++calls > 0) throw Interrupt{};
                          }),
               Interrupt);
  EXPECT_TRUE(test::nothing_left(inputs.temp));
}

}  // namespace
}  // namespace loomwise
