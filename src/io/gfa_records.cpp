/*
 * Turns the records of a GFA file, line by line, into index entries, spooled data and diagnostics,
 * all held through one GfaReadState. An S line is first read without the graph and then added
 * against it; a streamed segment joins at that second step. P and W lines claim their identifier
 * at once and leave the rest to a closure, which takes the result of the step check and stores the
 * steps and the traversal record. An unreadable version or a GFA 2 record sets state.stopped;
 * other faults become diagnostics and leave it unset.
 */
#include "io/gfa_records.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/alphabet.hpp"
#include "core/decimal.hpp"
#include "core/source_naming.hpp"
#include "io/path_fragment.hpp"

namespace loomwise {
namespace {

// The file is in another major version than 1: reported once, and nothing after it is read,
// since it cannot be read with the GFA 1 grammar.
void unsupported_version(GfaReadState& state, std::string version) {
  state.diagnostics
      .raise(DiagnosticCategory::gfa, "UNSUPPORTED_GFA_VERSION", "only GFA version 1 is supported")
      .details.emplace("version", std::move(version));
  state.stopped = true;
}

// What a segment line says of its sequence.
struct SegmentSequence {
  bool missing = false;         // "*"
  std::optional<char> invalid;  // the first bad byte
  std::uint64_t length = 0;
};

// The diagnostics and the index entry of a segment, read whole or streamed: `store()` gives
// its sequence's place in the store, and is called only when the segment is indexed.
template <class Store>
void add_segment(GfaReadState& state, std::string_view name, bool duplicate,
                 const SegmentSequence& sequence, Store&& store) {
  GfaDiagnostics& diagnostics = state.diagnostics;
  // A duplicate still goes through the sequence checks below, so one line can raise two
  // diagnostics: a second "s1" whose sequence is "*" raises DUPLICATE_SEGMENT, then
  // SEQUENCELESS_SEGMENT.
  if (duplicate) {
    diagnostics.raise(DiagnosticCategory::gfa, "DUPLICATE_SEGMENT", "duplicate segment")
        .identifier = std::string(name);
  }
  bool stored = false;
  if (sequence.missing) {
    diagnostics.raise(DiagnosticCategory::gfa, "SEQUENCELESS_SEGMENT", "segment has no sequence")
        .identifier = std::string(name);
  } else if (sequence.invalid) {
    diagnostics.raise(DiagnosticCategory::gfa, "INVALID_NUCLEOTIDE", "invalid segment nucleotide")
        .symbol = std::string(1, *sequence.invalid);
  } else if (sequence.length > state.most_segment_bases) {
    Diagnostic& d = diagnostics.raise(DiagnosticCategory::gfa, "SEGMENT_TOO_LONG",
                                      "segment is longer than the longest supported");
    d.identifier = std::string(name);
    d.details.emplace("length", std::to_string(sequence.length));
    d.details.emplace("most_bases", std::to_string(state.most_segment_bases));
  } else if (!duplicate) {
    // As an argument, store() runs before insert(), so the sequence has its place before the name
    // is indexed. The earlier branches never call it, which keeps refused and duplicate sequences
    // out of the index.
    stored = state.graph.segments.insert(name, store());
  }
  // Reached for refused and duplicate segments too; the flag tells them from those that were
  // indexed.
  state.forward.add_segment_record(name, stored);
}

// The identifier's one lasting copy. A std::set does not move its elements, so the reference stays
// good while later lines insert more; the claims and the closures of parse_P and parse_W rely on
// that.
const std::string& claim(Graph& graph, std::string identifier) {
  return *graph.identifiers.insert(std::move(identifier)).first;
}

// GFA 1.2 joins two steps of a path by a jump, written ";" in place of ",": "1+;2-".
bool has_path_jump(std::string_view segments) noexcept {
  // A ';' counts only right after an orientation sign, since a segment name may hold one: "1+;2-"
  // has a jump, "a;b+,2-" has none. The test of `at` keeps a leading ';' from reading before the
  // field.
  for (std::size_t at = segments.find(';'); at != segments.npos; at = segments.find(';', at + 1)) {
    if (at > 0 && (segments[at - 1] == '+' || segments[at - 1] == '-')) return true;
  }
  return false;
}

}  // namespace

// Members are built in the order the header declares them, not the order written here: `sequences`
// must come before `streamed`, and `steps` before `deferred`, which take them by name.
GfaReadState::GfaReadState(Graph& graph, GfaDiagnostics& diagnostics,
                           const GraphReadOptions& options, const std::function<void()>* poll)
    : graph(graph),
      diagnostics(diagnostics),
      path_subranges(options.path_subranges),
      most_segment_bases(std::min(options.most_segment_bases, SegmentIndex::kMostLength)),
      sequences(*graph.sequence_spool),
      steps(*graph.step_spool),
      streamed(sequences, most_segment_bases),
      deferred(graph.segments, options.threads, steps, poll) {}

void parse_gfa2_record(GfaReadState& state) { unsupported_version(state, "2"); }

void parse_H(GfaReadState& state, std::string_view line) {
  std::string_view version;
  // A header without a version leaves the graph's as it was, "inferred-1.x" if no earlier header
  // set one. One that is found is recorded even when it then ends the reading.
  if (!header_version(line, version)) return;
  state.graph.gfa_version.assign(version);
  if (!readable_version(version)) unsupported_version(state, state.graph.gfa_version);
}

SegmentLine read_segment_line(const Fields& f) noexcept {
  SegmentLine segment;
  // Tested before the field count, so that a GFA 2 segment is reported as a version and not as a
  // line with too few fields.
  if (is_gfa2_segment(f)) {
    segment.form = SegmentLine::Form::gfa2;
    return segment;
  }
  if (f.count < 3) {
    segment.form = SegmentLine::Form::too_few_fields;
    return segment;
  }
  segment.name = f[1];
  segment.bases = f[2];
  const std::string_view bases = segment.bases;
  // "*" has to be recognised before the alphabet check, which would otherwise see it as a sequence
  // byte. An index equal to the size means no bad byte, so an empty field comes out neither
  // missing nor invalid, with length 0.
  if (bases == "*") {
    segment.missing = true;
  } else if (const std::size_t bad = alphabet::find_invalid(bases.data(), bases.size());
             bad < bases.size()) {
    segment.invalid = bases[bad];
  }
  return segment;
}

void add_segment_line(GfaReadState& state, const SegmentLine& segment) {
  switch (segment.form) {
    case SegmentLine::Form::gfa2: parse_gfa2_record(state); return;
    case SegmentLine::Form::too_few_fields:
      state.diagnostics.raise(DiagnosticCategory::gfa, "MALFORMED_S_RECORD",
                              "segment record has too few fields");
      return;
    case SegmentLine::Form::segment: break;
  }
  SegmentSequence sequence;
  sequence.length = segment.bases.size();
  sequence.missing = segment.missing;
  sequence.invalid = segment.invalid;
  // The name is looked up now, on the line's own turn: read_segment_line() may have run ahead,
  // before earlier segments were indexed.
  add_segment(state, segment.name, state.graph.segments.contains(segment.name), sequence,
              [&] { return state.sequences.append(segment.bases); });
}

void parse_S(GfaReadState& state, const Fields& f) { add_segment_line(state, read_segment_line(f)); }

// Whether the name is a duplicate comes with the segment instead of being looked up here, and
// `missing` stays false. No whole sequence is at hand to append, so the store's part is to end the
// stream and give its place.
void parse_streamed_S(GfaReadState& state, StreamedSegment segment) {
  SegmentSequence sequence;
  sequence.invalid = segment.invalid;
  sequence.length = segment.length;
  add_segment(state, segment.name, segment.duplicate, sequence,
              [&] { return state.sequences.end_stream(); });
}

void parse_L(GfaReadState& state, const Fields& f) {
  if (const std::optional<std::string_view> overlap = reported_link_overlap(f)) {
    state.overlaps.link(*overlap, state.diagnostics);
  }
}

void parse_P(GfaReadState& state, const Fields& f) {
  GfaDiagnostics& diagnostics = state.diagnostics;
  Graph& graph = state.graph;
  if (f.count < 3) {
    diagnostics.raise(DiagnosticCategory::gfa, "MALFORMED_P_RECORD",
                      "path record has too few fields");
    return;
  }
  // Some writers leave the overlap field out: it reads as "*", and the provenance counts it.
  std::string_view overlaps = "*";
  if (f.count == 3) {
    ++graph.path_records_without_overlaps;
  } else {
    overlaps = f[3];
  }
  ++graph.path_records;
  std::optional<PathFragment> fragment;
  // With path_subranges off, a name written like a fragment is kept whole as the identifier.
  if (state.path_subranges) fragment = path_fragment(f[1]);
  const std::string& id = claim(graph, std::string(fragment ? fragment->name : f[1]));
  if (state.claims.claim_path(id, fragment.has_value())) {
    diagnostics.raise(DiagnosticCategory::correspondence, "DUPLICATE_PATH",
                      "duplicate path identifier")
        .identifier = std::string(id);
  }
  // A jump makes the step list unreadable here; its steps are neither checked nor resolved,
  // so that the one diagnostic says why.
  const bool jumps = has_path_jump(f[2]);
  if (jumps) {
    diagnostics.raise(DiagnosticCategory::gfa, "UNSUPPORTED_PATH_JUMP",
                      "GFA 1.2 path jumps are not supported")
        .identifier = std::string(id);
  }
  // The step list is checked and its steps counted (0 for a broken list). Whether it names a
  // segment not known yet is all that is kept now; which ones stay unknown is settled at the end.
  std::string_view steps = f[2];
  const bool later = !jumps && state.deferred.keep_line_for(steps.size());
  if (later) {
    // Both fields are views into the line, so both must be rebased with it. With three fields
    // `overlaps` is the literal "*", which is not part of the line and must not be.
    steps = state.deferred.rebase(steps);
    if (f.count > 3) overlaps = state.deferred.rebase(overlaps);
  }
  // May run after parse_P has returned, so the views and the fragment are captured by value. `id`
  // refers to the graph's own copy of the identifier, and `state` outlives the reading.
  auto rest = [&state, &id, steps, overlaps, jumps, fragment](const StepCheck& check) {
    GfaDiagnostics& diagnostics = state.diagnostics;
    if (!jumps && !check.parsed) {
      diagnostics.raise(DiagnosticCategory::gfa, "MALFORMED_PATH", "malformed path traversal");
    }
    const RecordRef ref = state.deferred.store(steps, check);
    if (!jumps) {
      // The place of the stored steps goes along only while they are unresolved, since a resolved
      // record no longer holds the field as written.
      state.overlaps.path(id, overlaps, check.steps, steps, check.resolved ? nullptr : &ref,
                          state.graph, state.steps, diagnostics);
    }
    // A broken list is left out, so its names are not also reported as unknown segments.
    if (check.parsed && check.unknown) state.forward.add_traversal(&id, RecordType::path, ref);
    auto& records = state.graph.traversals[id];
    if (fragment) {
      state.claims.add_range(id, fragment->start, fragment->end, true, diagnostics);
      records.push_back(
          TraversalRecord{RecordType::path, ref, fragment->start, fragment->end, check.resolved});
    } else {
      // A whole path replaces what the identifier held so far, where fragments add up: of two P
      // lines named "x", the later one's record stays.
      records.clear();
      records.push_back(TraversalRecord{RecordType::path, ref, {}, {}, check.resolved});
    }
  };
  if (jumps) {
    rest(StepCheck{});  // not checked: the one diagnostic says why
  } else {
    state.deferred.check(RecordType::path, steps, later, diagnostics, std::move(rest));
  }
}

void parse_W(GfaReadState& state, const Fields& f) {
  GfaDiagnostics& diagnostics = state.diagnostics;
  Graph& graph = state.graph;
  if (f.count < 7) {
    diagnostics.raise(DiagnosticCategory::gfa, "MALFORMED_W_RECORD",
                      "walk record has too few fields");
    return;
  }
  ++graph.walk_records;
  // A bad haplotype does not drop the walk: its text still goes into the identifier as written.
  if (!unsigned_decimal(f[2])) {
    diagnostics.raise(DiagnosticCategory::gfa, "INVALID_HAPLOTYPE", "walk haplotype is not numeric")
        .details.emplace("value", std::string(f[2]));
  }
  std::string joined;
  pansn_join(f[1], f[2], f[3], joined);
  const std::string& id = claim(graph, std::move(joined));
  state.claims.claim_walk(id);
  // The range is read now and its faults reported after the steps' check, which comes first in
  // the record.
  TraversalRecord record{RecordType::walk, {}, {}, {}};
  // Both ends must be "*". With one "*" beside a number, the fields are read as a range like any
  // other.
  const bool unspecified = f[4] == "*" && f[5] == "*";
  bool valid_range = false;
  if (!unspecified) {
    const auto start = unsigned_decimal(f[4]);
    const auto end = unsigned_decimal(f[5]);
    // The end is exclusive, so 5 to 5 is empty and refused. The record takes both ends or neither,
    // as TraversalRecord requires.
    valid_range = start && end && *start < *end;
    if (valid_range) {
      record.start = start;
      record.end = end;
    }
  }
  std::string_view steps = f[6];
  const bool later = state.deferred.keep_line_for(steps.size());
  if (later) steps = state.deferred.rebase(steps);
  // `record` is captured as a copy and completed inside, hence `mutable`.
  state.deferred.check(
      RecordType::walk, steps, later, diagnostics,
      [&state, &id, steps, record, unspecified, valid_range](const StepCheck& check) mutable {
        GfaDiagnostics& diagnostics = state.diagnostics;
        if (!check.parsed) {
          diagnostics.raise(DiagnosticCategory::gfa, "MALFORMED_WALK", "malformed walk traversal");
        }
        if (unspecified) {
          state.claims.unspecified_range(id);
        } else if (!valid_range) {
          diagnostics.raise(DiagnosticCategory::gfa, "INVALID_W_RANGE", "invalid walk range");
        } else {
          state.claims.add_range(id, *record.start, *record.end, false, diagnostics);
        }
        record.steps = state.deferred.store(steps, check);
        record.resolved = check.resolved;
        if (check.parsed && check.unknown) {
          state.forward.add_traversal(&id, RecordType::walk, record.steps);
        }
        // Walks of one identifier add up, each with its own range, and a walk with a bad range is
        // kept without one.
        state.graph.traversals[id].push_back(record);
      });
}

}  // namespace loomwise
