#include "engine/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/cancellation.hpp"
#include "core/spool.hpp"
#include "engine/audit.hpp"
#include "engine/background_index.hpp"
#include "io/gfa_reader.hpp"
#include "io/source_index.hpp"

namespace loomwise {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Diagnostic out_of_memory() {
  return Diagnostic(DiagnosticCategory::operational, "OUT_OF_MEMORY", "memory allocation failed");
}

// The same code in every stage: the store failed, not the graph or the audit.
Diagnostic temp_store(const TempStoreError& error) {
  return Diagnostic(DiagnosticCategory::operational, "TEMP_STORE", error.what());
}

// The size of a regular file, or 0 (unknown) for anything else or when it cannot be told.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return 0;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

EngineResponse run_engine(const AuditRequest& request, const std::function<void()>& poll,
                          Progress* progress) {
  EngineResponse response;
  Progress untold;
  Progress& told = progress != nullptr ? *progress : untold;
  {
    std::uint64_t source_bytes = 0;
    for (const SourceSpec& source : request.sources) source_bytes += file_size_or_zero(source.path);
    told.sources.start(source_bytes);
  }
  const Clock::time_point start = Clock::now();
  // With a second thread to use, the sources are indexed while the graph is read; the graph
  // needs their lengths only for its range checks, after its last line.
  std::optional<BackgroundIndex> background;
  if (request.threads >= 2 && !request.sources.empty()) {
    try {
      background.emplace(request.sources, &told.sources.done);
    } catch (const std::system_error&) {
      // No thread to spare after all: index first, as with one thread.
    }
  }
  SourceIndex index;
  // Whatever stops the indexing, the caller's poll included, leaves run_engine unchanged, as
  // it does when the sources are indexed first; the graph stage must not take it for its own.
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
    index = index_sources(request.sources, poll, &told.sources.done);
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
  } catch (const std::bad_alloc&) {
    graph_diagnostics.push_back(out_of_memory());
  } catch (const TempStoreError& e) {
    graph_diagnostics.push_back(temp_store(e));
  } catch (const std::runtime_error& e) {
    graph_diagnostics.emplace_back(DiagnosticCategory::gfa, "GFA_READ", e.what(), request.gfa);
  }
  response.stage_seconds.graph = seconds_since(graph_start);
  told.graph.finish();
  take_index();
  if (index_error) std::rethrow_exception(index_error);
  response.diagnostics = std::move(index.diagnostics);
  for (Diagnostic& d : graph_diagnostics) response.diagnostics.push_back(std::move(d));
  if (!response.diagnostics.empty()) return response;

  const Graph& graph = graph_result->graph;
  NativeProvenance provenance;
  static_cast<GraphProvenance&>(provenance) = graph;
  provenance.fasta_compressions = index.compressions;
  response.native_provenance = std::move(provenance);

  Cancellation cancellation;
  const Clock::time_point audit_start = Clock::now();
  try {
    // Workers take source records; more workers than records would only idle (or, for an absurd
    // count, exhaust the system's threads), and the result does not depend on their number.
    AuditRequest bounded = request;
    bounded.threads =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(request.threads, index.lengths.size()));
    std::uint64_t source_bases = 0;
    for (const auto& entry : index.lengths) source_bases += entry.second;
    told.audit.start(source_bases);
    response.result = audit(bounded, graph, cancellation, poll, &index.lengths, &told.audit.done);
  } catch (const std::bad_alloc&) {
    response.diagnostics.push_back(out_of_memory());
  } catch (const TempStoreError& e) {
    response.diagnostics.push_back(temp_store(e));
  } catch (const std::runtime_error& e) {
    response.diagnostics.emplace_back(DiagnosticCategory::operational, "AUDIT_FAILED", e.what());
  }
  response.stage_seconds.audit = seconds_since(audit_start);
  told.audit.finish();
  return response;
}

}  // namespace loomwise
