#include "engine/engine.hpp"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/audit.hpp"
#include "engine/cancellation.hpp"
#include "io/gfa_reader.hpp"
#include "io/source_index.hpp"

namespace loomwise {
namespace {

Diagnostic out_of_memory() {
  return Diagnostic(DiagnosticCategory::operational, "OUT_OF_MEMORY", "memory allocation failed");
}

}  // namespace

EngineResponse run_engine(const AuditRequest& request, const std::function<void()>& cancel) {
  EngineResponse response;
  SourceIndex index = index_sources(request.sources, cancel);
  response.diagnostics = std::move(index.diagnostics);

  std::optional<GraphReadResult> graph_result;
  try {
    graph_result.emplace(read_graph(request.gfa, index.lengths, request.tempDir, cancel));
    for (Diagnostic& d : graph_result->diagnostics) response.diagnostics.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    response.diagnostics.push_back(out_of_memory());
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    if (text.compare(0, 10, "TEMP_STORE") == 0) {
      response.diagnostics.emplace_back(DiagnosticCategory::operational, "TEMP_STORE", text);
    } else {
      response.diagnostics.emplace_back(DiagnosticCategory::gfa, "GFA_READ", text, request.gfa);
    }
  }
  if (!response.diagnostics.empty()) return response;

  const Graph& graph = graph_result->graph;
  NativeProvenance provenance;
  provenance.fasta_compressions = index.compressions;
  provenance.gfa_version = graph.gfa_version;
  provenance.gfa_compression = graph.gfa_compression;
  provenance.path_records = graph.path_records;
  provenance.walk_records = graph.walk_records;
  provenance.unspecified_overlaps_as_blunt = graph.unspecified_overlaps_as_blunt;
  response.native_provenance = std::move(provenance);

  Cancellation cancellation;
  try {
    response.result = audit(request, graph, cancellation, cancel);
  } catch (const std::bad_alloc&) {
    response.diagnostics.push_back(out_of_memory());
  } catch (const std::runtime_error& e) {
    response.diagnostics.emplace_back(DiagnosticCategory::operational, "AUDIT_FAILED", e.what());
  }
  return response;
}

}  // namespace loomwise
