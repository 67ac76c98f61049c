#include "engine/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/cancellation.hpp"
#include "core/spool.hpp"
#include "engine/audit.hpp"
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

}  // namespace

EngineResponse run_engine(const AuditRequest& request, const std::function<void()>& poll) {
  EngineResponse response;
  Clock::time_point start = Clock::now();
  SourceIndex index = index_sources(request.sources, poll);
  response.stage_seconds.sources = seconds_since(start);
  response.diagnostics = std::move(index.diagnostics);

  std::optional<GraphReadResult> graph_result;
  start = Clock::now();
  try {
    GraphReadOptions options;
    options.path_subranges = request.pathSubranges;
    graph_result.emplace(read_graph(request.gfa, index.lengths, request.tempDir, poll, options));
    for (Diagnostic& d : graph_result->diagnostics) response.diagnostics.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    response.diagnostics.push_back(out_of_memory());
  } catch (const TempStoreError& e) {
    response.diagnostics.push_back(temp_store(e));
  } catch (const std::runtime_error& e) {
    response.diagnostics.emplace_back(DiagnosticCategory::gfa, "GFA_READ", e.what(), request.gfa);
  }
  response.stage_seconds.graph = seconds_since(start);
  if (!response.diagnostics.empty()) return response;

  const Graph& graph = graph_result->graph;
  NativeProvenance provenance;
  static_cast<GraphProvenance&>(provenance) = graph;
  provenance.fasta_compressions = index.compressions;
  response.native_provenance = std::move(provenance);

  Cancellation cancellation;
  start = Clock::now();
  try {
    // Workers take source records; more workers than records would only idle (or, for an absurd
    // count, exhaust the system's threads), and the result does not depend on their number.
    AuditRequest bounded = request;
    bounded.threads =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(request.threads, index.lengths.size()));
    response.result = audit(bounded, graph, cancellation, poll, &index.lengths);
  } catch (const std::bad_alloc&) {
    response.diagnostics.push_back(out_of_memory());
  } catch (const TempStoreError& e) {
    response.diagnostics.push_back(temp_store(e));
  } catch (const std::runtime_error& e) {
    response.diagnostics.emplace_back(DiagnosticCategory::operational, "AUDIT_FAILED", e.what());
  }
  response.stage_seconds.audit = seconds_since(start);
  return response;
}

}  // namespace loomwise
