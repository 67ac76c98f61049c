// The grammar of each GFA 1.x record type, one function per type, over the graph being built
// and its diagnostics. Each function handles one line, on the diagnostics' current line; a
// problem in it becomes a diagnostic, never an exception. They throw only what the stores
// throw (the spool's TempStoreError), what a step check throws (the caller's poll), and
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// What an S line says, read without looking at the graph: on any thread, ahead of the line's
// turn. Its views point into the line.
struct SegmentLine {
  enum class Form : unsigned char { segment, too_few_fields, gfa2 };
  Form form = Form::segment;
  std::string_view name;
  std::string_view bases;
  bool missing = false;         // the sequence is "*"
  std::optional<char> invalid;  // its first bad byte
};
SegmentLine read_segment_line(const Fields& f) noexcept;

void parse_H(GfaReadState& state, std::string_view line);
// An S line: read_segment_line(), then add_segment_line(), which raises its diagnostics in the
// line's order and indexes and stores the segment.
void parse_S(GfaReadState& state, const Fields& f);
void add_segment_line(GfaReadState& state, const SegmentLine& segment);
// A segment whose line was streamed (GfaReadState::streamed), once the line has ended.
void parse_streamed_S(GfaReadState& state, StreamedSegment segment);
void parse_L(GfaReadState& state, const Fields& f);
// The overlap field of an L line when it is to be reported (not blunt), read without the graph.
inline std::optional<std::string_view> reported_link_overlap(const Fields& f) noexcept {
  if (f.count < 6 || blunt_link_overlap(f[5])) return std::nullopt;
  return f[5];
}
void parse_P(GfaReadState& state, const Fields& f);
void parse_W(GfaReadState& state, const Fields& f);
// A record of a type that only GFA 2 has: a file without a header says what it is by its
// records, and the reading ends as for a header that declares version 2.
void parse_gfa2_record(GfaReadState& state);

}  // namespace loomwise
