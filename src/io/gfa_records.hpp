// The grammar of each GFA 1.x record type, one function per type, over the graph being built
// and its diagnostics. Each function handles one line, on the diagnostics' current line; a
// problem in it becomes a diagnostic, never an exception. They throw only what the stores
// throw (the spool's TempStoreError), what a step check throws (the caller's poll), and
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "io/batched_spool_writer.hpp"
#include "io/deferred_steps.hpp"
#include "io/forward_references.hpp"
#include "io/gfa_diagnostics.hpp"
#include "io/gfa_fields.hpp"
#include "io/gfa_reader.hpp"
#include "io/graph.hpp"
#include "io/graph_checks.hpp"
#include "io/overlaps.hpp"
#include "io/segment_stream.hpp"

namespace loomwise {

// One reading: the graph and its diagnostics, with what the records need while the file is
// read. The graph's spools must exist before it is made, and outlive it.
struct GfaReadState {
  GfaReadState(Graph& graph, GfaDiagnostics& diagnostics, const GraphReadOptions& options,
               const std::function<void()>* poll);

  Graph& graph;
  GfaDiagnostics& diagnostics;
  const bool path_subranges;
  const std::uint64_t most_segment_bases;  // the options' limit, at most the index's
  BatchedSpoolWriter sequences;
  BatchedSpoolWriter steps;
  ForwardReferences forward;
  TraversalClaims claims;
  OverlapRules overlaps;
  SegmentStream streamed;
  DeferredSteps deferred;  // after the writers: its workers write to `steps` until it stops
  bool stopped = false;    // the file is in another GFA version: it is read no further
};

void parse_H(GfaReadState& state, std::string_view line);
void parse_S(GfaReadState& state, const Fields& f);
// A segment whose line was streamed (GfaReadState::streamed), once the line has ended.
void parse_streamed_S(GfaReadState& state, StreamedSegment segment);
void parse_L(GfaReadState& state, const Fields& f);
void parse_P(GfaReadState& state, const Fields& f);
void parse_W(GfaReadState& state, const Fields& f);
// A record of a type that only GFA 2 has: a file without a header says what it is by its
// records, and the reading ends as for a header that declares version 2.
void parse_gfa2_record(GfaReadState& state);

}  // namespace loomwise
