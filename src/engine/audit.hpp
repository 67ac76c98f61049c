// The audit of every identifier: the sources are streamed a second time and their records
// compared, and divergent pairs are aligned one at a time on an alignment thread. With one
// thread the calling thread streams the sources and one worker compares; with N, the calling
// thread and N - 1 workers each stream a source of their own and compare its records on their
// own thread, so that N sources are inflated at once. Records of sources with a usable index
// are read at random instead, by the calling thread and, with several threads, by the workers
// too. Memory stays bounded: each hand-off holds one item, the memory budget counts the source
// sequences in flight (and a record buffer kept for the next record) and each alignment's pair,
// and a source waiting for the alignment thread is moved to a spool file of its own.
//
// Only the calling thread runs `poll` (the caller's interrupt poll). Every thread is joined
// before audit returns or throws. It throws the first failure of a worker or of the alignment
// thread, else the calling thread's own failure (including what `poll` threw), else
// Cancelled when the flag was set; no partial result is returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cancellation.hpp"
#include "engine/request.hpp"
#include "engine/response.hpp"
#include "io/graph.hpp"
#include "io/source_index.hpp"

namespace loomwise {

// Whether the audit reads the source record `identifier`: every record under the scope
// `sources`, under the scope `graph` only those of the identifiers the graph has.
inline bool audits_record(const AuditRequest& request, const Graph& graph,
                          const std::string& identifier) {
  return request.scope == AuditScope::sources || graph.identifiers.count(identifier) != 0;
}

// `sources` is the source index of the request's sources: each record's bytes are allocated
// once, at the length it found, and a source whose faidx index is usable (SourceIndex::indexes)
// was not read by it: its records are checked here against the index (names, lengths, line
// layout) and their bases against the alphabet (io/source_records.hpp), and every problem
// becomes a diagnostic in `source_diagnostics`; the caller must then not report the result.
// Under the scope `graph` such a source is read at random, record by record, and only the
// records the graph embeds; an unindexed one is streamed, and the records the graph does not
// embed are only measured. Under the scope `sources` an indexed source is read at random when
// its records average a megabase or more, else streamed. The diagnostics come in source order,
// and in file order within a source, whoever read the records; they are given even when the
// audit throws.
//
// `bases_done` receives the length of each source record once it is compared.
AuditResult audit(const AuditRequest& request, const Graph& graph, const SourceIndex& sources,
                  Cancellation& cancellation, const std::function<void()>& poll,
                  std::atomic<std::uint64_t>& bases_done,
                  std::vector<Diagnostic>& source_diagnostics);

}  // namespace loomwise
