#include "engine/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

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

// The bytes of all the files, 0 for any whose size cannot be told: the sources stage's total.
std::uint64_t total_file_bytes(const std::vector<SourceSpec>& sources) {
  std::uint64_t bytes = 0;
  for (const SourceSpec& source : sources) bytes += file_size_or_zero(source.path);
  return bytes;
}

// With a second thread to use, the sources are indexed while the graph is read; the graph
// needs their lengths only for its range checks, after its last line.
void start_background_index(const AuditRequest& request, Progress& told,
                            std::optional<BackgroundIndex>& background) {
  if (request.threads < 2 || request.sources.empty()) return;
  try {
    background.emplace(request.sources, &told.sources.done);
  } catch (const std::system_error&) {
    // No thread to spare after all: index first, as with one thread.
  }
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

// Workers take source records; more workers than records would only idle (or, for an absurd
// count, exhaust the system's threads), and the result does not depend on their number.
AuditRequest with_useful_threads(const AuditRequest& request, std::size_t records) {
  AuditRequest bounded = request;
  bounded.threads = std::max<std::uint64_t>(1, std::min<std::uint64_t>(request.threads, records));
  return bounded;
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
    response.result = audit(with_useful_threads(request, index.lengths.size()), graph, cancellation,
                            poll, &index.lengths, &told.audit.done, &index.indexes,
                            &source_diagnostics);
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

}  // namespace

EngineResponse run_engine(const AuditRequest& request, const std::function<void()>& poll,
                          Progress* progress) {
  EngineResponse response;
  Progress untold;
  Progress& told = progress != nullptr ? *progress : untold;
  told.sources.start(total_file_bytes(request.sources));
  const Clock::time_point start = Clock::now();
  std::optional<BackgroundIndex> background;
  start_background_index(request, told, background);
  SourceIndex index;
  // Whatever stops the background indexing, the caller's poll included, is held until the graph
  // is read and then is the sources stage's failure, as when the sources are indexed first; the
  // graph stage must not take it for its own.
  std::exception_ptr index_error;
  auto take_index = [&] {
    if (!background) return;
    try {
      index = background->take(poll);
      response.stage_seconds.sources = background->seconds();
      told.sources.finish();
    } catch (...) {
      index_error = std::current_exception();
    }
    background.reset();
  };
  if (!background) {
    try {
      index = index_sources(request.sources, poll, &told.sources.done);
    } catch (...) {
      response.diagnostics.push_back(stage_failure(Stage::sources, {}));
      return response;
    }
    response.stage_seconds.sources = seconds_since(start);
    told.sources.finish();
  }

  std::vector<Diagnostic> graph_diagnostics;
  std::optional<GraphReadResult> graph_result;
  const Clock::time_point graph_start = Clock::now();
  try {
    GraphReadOptions options;
    options.path_subranges = request.pathSubranges;
    options.bytes_read = &told.graph.done;
    options.threads = request.threads;
    told.graph.start(file_size_or_zero(request.gfa));
    const LaterSourceLengths lengths([&]() -> const std::map<std::string, std::uint64_t>& {
      take_index();
      return index.lengths;
    });
    graph_result.emplace(read_graph(request.gfa, lengths, request.tempDir, poll, options));
    graph_diagnostics = std::move(graph_result->diagnostics);
  } catch (...) {
    graph_diagnostics.push_back(stage_failure(Stage::graph, request.gfa));
  }
  response.stage_seconds.graph = seconds_since(graph_start);
  told.graph.finish();
  take_index();
  if (index_error) {
    try {
      std::rethrow_exception(index_error);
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
