#include "engine/engine.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/cancellation.hpp"
#include "engine/audit.hpp"
#include "engine/background_index.hpp"
#include "engine/stage_failure.hpp"
#include "io/gfa_reader.hpp"
#include "io/source_index.hpp"

namespace loomwise {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The size of a regular file, or 0 (unknown) for anything else or when it cannot be told.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return 0;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

// How each source was read, for the response: reported under the scope `graph` (where an
// index saves the most) and whenever a source has an index, used or not.
std::optional<std::vector<std::string>> source_reads(const AuditRequest& request,
                                                     const std::vector<FaidxProbe>& indexes) {
  bool any = request.scope == AuditScope::graph;
  for (const FaidxProbe& probe : indexes) any = any || probe.present;
  if (!any) return std::nullopt;
  std::vector<std::string> reads;
  for (const FaidxProbe& probe : indexes) {
    reads.push_back(probe.usable ? "index" : probe.note.empty() ? "stream" : "stream: " + probe.note);
  }
  return reads;
}

bool any_read_through_index(const SourceIndex& index) {
  for (const FaidxProbe& probe : index.indexes) {
    if (probe.usable) return true;
  }
  return false;
}

// The bytes of all the files, 0 for any whose size cannot be told: the sources stage's total.
std::uint64_t total_file_bytes(const std::vector<SourceSpec>& sources) {
  std::uint64_t bytes = 0;
  for (const SourceSpec& source : sources) bytes += file_size_or_zero(source.path);
  return bytes;
}

NativeProvenance provenance_of(const Graph& graph, const SourceIndex& index) {
  NativeProvenance provenance;
  static_cast<GraphProvenance&>(provenance) = graph;
  provenance.fasta_compressions = index.compressions;
  return provenance;
}

// The bases the audit stage will read.
std::uint64_t audited_source_bases(const AuditRequest& request, const Graph& graph,
                                   const std::map<std::string, std::uint64_t>& lengths) {
  std::uint64_t bases = 0;
  for (const auto& entry : lengths) {
    if (audits_record(request, graph, entry.first)) bases += entry.second;
  }
  return bases;
}

// The audit stage, after the sources and the graph were read without a diagnostic.
void run_audit_stage(const AuditRequest& request, const Graph& graph, SourceIndex& index,
                     const std::function<void()>& poll, Progress& told, EngineResponse& response) {
  Cancellation cancellation;
  // Problems of the sources that only the audit could find: those read through their index.
  std::vector<Diagnostic> source_diagnostics;
  const Clock::time_point audit_start = Clock::now();
  try {
    told.audit.start(audited_source_bases(request, graph, index.lengths));
    response.result = audit(request, graph, index,
                            cancellation, poll, told.audit.done, source_diagnostics);
  } catch (...) {
    response.diagnostics.push_back(stage_failure(Stage::audit, {}));
  }
  response.stage_seconds.audit = seconds_since(audit_start);
  told.audit.finish();
  if (!source_diagnostics.empty()) {
    // As if the source index had found them: no verdict rests on a source that disagrees with
    // its index.
    response.result.reset();
    response.native_provenance.reset();
    response.diagnostics = std::move(source_diagnostics);
  }
}

// The sources stage. With a second thread to use, the sources are indexed while the graph is
// read (the graph needs their lengths only for its range checks, after its last line), on all
// the threads but the one reading the graph, a file each, and once the graph is read on the
// caller's thread too; otherwise first, on the caller's thread. Whatever stops the background indexing, the
// caller's poll included, is held until the graph is read and then is this stage's failure, as
// when the sources are indexed first: the graph stage must not take it for its own.
class SourcesStage {
 public:
  SourcesStage(const AuditRequest& request, const std::function<void()>& poll, Progress& told,
               EngineResponse& response)
      : request_(request), poll_(poll), told_(told), response_(response) {
    told_.sources.start(total_file_bytes(request.sources));
    start_ = Clock::now();
    if (request.threads < 2 || request.sources.empty()) return;
    try {
      // More threads than files would only idle, and an absurd count would exhaust the system's.
      background_.emplace(
          request.sources, &told_.sources.done,
          std::min<std::uint64_t>(request.threads - 1, request.sources.size()));
    } catch (const std::system_error&) {
      // No thread to spare after all: index first, as with one thread.
    }
  }

  // Without a background thread, indexes the sources now. False, with the stage's diagnostic
  // in the response, when that failed.
  bool index_first() {
    if (background_) return true;
    try {
      index_ = index_sources(request_.sources, poll_, &told_.sources.done);
    } catch (...) {
      response_.diagnostics.push_back(stage_failure(Stage::sources, {}));
      return false;
    }
    response_.stage_seconds.sources = seconds_since(start_);
    told_.sources.finish();
    return true;
  }

  // The sources' lengths, once indexed (waiting for the background thread, if any; empty when
  // it failed, the failure being held for finish()).
  const std::map<std::string, std::uint64_t>& lengths() {
    take();
    return index_.lengths;
  }

  // Ends the stage once the graph is read. False, with the stage's diagnostic as the response's
  // only one, when the background indexing failed.
  bool finish() {
    take();
    if (!error_) return true;
    try {
      std::rethrow_exception(error_);
    } catch (...) {
      response_.diagnostics.push_back(stage_failure(Stage::sources, {}));
    }
    return false;
  }

  SourceIndex& index() { return index_; }

 private:
  void take() {
    if (!background_) return;
    try {
      index_ = background_->take(poll_);
      response_.stage_seconds.sources = background_->seconds();
      told_.sources.finish();
    } catch (...) {
      error_ = std::current_exception();
    }
    background_.reset();
  }

  const AuditRequest& request_;
  const std::function<void()>& poll_;
  Progress& told_;
  EngineResponse& response_;
  Clock::time_point start_;
  std::optional<BackgroundIndex> background_;
  SourceIndex index_;
  std::exception_ptr error_;
};

// The graph stage: the graph, or nothing when reading it failed, with its diagnostics (the
// failure's among them) in `diagnostics`.
std::optional<GraphReadResult> read_graph_stage(const AuditRequest& request, SourcesStage& sources,
                                                const std::function<void()>& poll,
                                                Progress& told, EngineResponse& response,
                                                std::vector<Diagnostic>& diagnostics) {
  std::optional<GraphReadResult> graph_result;
  const Clock::time_point graph_start = Clock::now();
  try {
    GraphReadOptions options;
    options.path_subranges = request.path_subranges;
    options.bytes_read = &told.graph.done;
    options.threads = request.threads;
    told.graph.start(file_size_or_zero(request.gfa));
    const LaterSourceLengths lengths(
        [&]() -> const std::map<std::string, std::uint64_t>& { return sources.lengths(); });
    graph_result.emplace(read_graph(request.gfa, lengths, request.temp_dir, poll, options));
    diagnostics = std::move(graph_result->diagnostics);
  } catch (...) {
    diagnostics.push_back(stage_failure(Stage::graph, request.gfa));
  }
  response.stage_seconds.graph = seconds_since(graph_start);
  told.graph.finish();
  return graph_result;
}

}  // namespace

EngineResponse run_engine(const AuditRequest& request, const std::function<void()>& poll,
                          Progress* progress) {
  EngineResponse response;
  Progress untold;
  Progress& told = progress != nullptr ? *progress : untold;
  SourcesStage sources(request, poll, told, response);
  if (!sources.index_first()) return response;
  std::vector<Diagnostic> graph_diagnostics;
  const std::optional<GraphReadResult> graph_result =
      read_graph_stage(request, sources, poll, told, response, graph_diagnostics);
  if (!sources.finish()) return response;

  // Any problem of the inputs stops the run before the audit: the sources' first, then the
  // graph's.
  SourceIndex& index = sources.index();
  if ((!index.diagnostics.empty() || !graph_diagnostics.empty()) &&
      request.scope == AuditScope::sources && any_read_through_index(index)) {
    // The sources read through their index were left for the audit to read, which now does not
    // run: they are read here instead, so that their problems are reported as without the index.
    try {
      index.diagnostics = index_sources(request.sources, poll, nullptr, false).diagnostics;
    } catch (...) {
      response.diagnostics.push_back(stage_failure(Stage::sources, {}));
      return response;
    }
  }
  response.diagnostics = std::move(index.diagnostics);
  for (Diagnostic& d : graph_diagnostics) response.diagnostics.push_back(std::move(d));
  if (!response.diagnostics.empty()) return response;

  const Graph& graph = graph_result->graph;
  response.native_provenance = provenance_of(graph, index);
  response.source_reads = source_reads(request, index.indexes);
  run_audit_stage(request, graph, index, poll, told, response);
  return response;
}

}  // namespace loomwise
