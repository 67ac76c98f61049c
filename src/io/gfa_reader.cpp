// The read loop: lines to their records' functions (gfa_records), long segments streamed
// (segment_stream), step checks that finish while the next line is read (deferred_steps), the
// lines of a block read ahead on several threads (gfa_reader_batches), then the checks of the
// file as a whole (overlaps, graph_checks) and the late diagnostics put in place.
#include "io/gfa_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/input_error.hpp"
#include "io/gfa_diagnostics.hpp"
#include "io/gfa_fields.hpp"
#include "io/gfa_reader_batches.hpp"
#include "io/gfa_records.hpp"
#include "io/line_buffer.hpp"
#include "io/line_reader.hpp"

namespace loomwise {
namespace {

// One record line (without its line end) to the function of its type. Lines of other types
// (C, J, comments, anything) are skipped.
void handle(GfaReadState& state, std::string_view line) {
  switch (line[0]) {
    case 'H': parse_H(state, line); break;
    case 'S': parse_S(state, split_fields(line)); break;
    case 'P': parse_P(state, split_fields(line)); break;
    case 'W': parse_W(state, split_fields(line)); break;
    case 'L': parse_L(state, split_fields(line)); break;
    default:
      if (is_gfa2_record_type(line[0])) parse_gfa2_record(state);
      break;
  }
}

// One line read ahead, in its turn: the same steps, in the same order, as for a line read alone
// (read_lines). False once the file is read no further.
bool apply_read_ahead(GfaReadState& state, const ReadAheadLine& line, std::string_view text,
                      bool& any_record, const std::function<void()>& poll) {
  if (state.stopped) return false;
  GfaDiagnostics& diagnostics = state.diagnostics;
  if (state.deferred.pending()) state.deferred.finish(diagnostics);
  ++diagnostics.line;
  if (poll && diagnostics.line % kPollLines == 0) poll();
  if (line.kind == ReadAheadLine::Kind::text) return true;
  any_record = any_record || line.record;
  state.deferred.set_line(text, nullptr);
  switch (line.kind) {
    case ReadAheadLine::Kind::segment: {
      SegmentLine segment;
      segment.name = text.substr(2, line.first);
      segment.bases = text.substr(3 + line.first, line.second);
      segment.missing = line.missing;
      if (line.has_invalid) segment.invalid = line.invalid;
      add_segment_line(state, segment);
      break;
    }
    case ReadAheadLine::Kind::link:
      state.overlaps.link(text.substr(line.first, line.second), diagnostics);
      break;
    case ReadAheadLine::Kind::other: handle(state, text); break;
    case ReadAheadLine::Kind::text:
    case ReadAheadLine::Kind::quiet: break;
  }
  return true;
}

// Hands each line of `reader` to its record's function; false when not one line is a record.
// A line comes in one piece unless it crosses one of the reader's blocks; such a line is
// gathered in `carry`, unless it is a long segment, which is streamed. A line that does not end
// in its piece is at least a block long: the caller is polled once a block, so that a line of
// any length keeps it told and interruptible. With `batches`, the lines that end in a block
// are read ahead on its threads, and only those that cross blocks are read here one by one.
bool read_lines(LineReader& reader, GfaReadState& state, LineBuffer& carry,
                const std::function<void()>& poll, GfaLineBatches* batches) {
  GfaDiagnostics& diagnostics = state.diagnostics;
  bool any_record = false;
  bool gathered = false;  // `carry` is no segment to stream: it is gathered whole
  std::string_view piece;
  bool complete = false;
  bool between_lines = true;
  while (!state.stopped) {
    if (batches != nullptr && between_lines) {
      std::string_view lines;
      if (!reader.next_lines(lines)) break;
      if (!lines.empty()) {
        // While the input is slower than the reading, workers would only take the cores that
        // inflate it: the lines are then read here.
        batches->run(lines, reader.next_block_ready(),
                     [&](const ReadAheadLine& line, std::string_view text) {
                       return apply_read_ahead(state, line, text, any_record, poll);
                     });
        continue;
      }
    }
    if (!reader.next_piece(piece, complete)) break;
    between_lines = complete;
    std::string_view text = piece;
    if (!complete && poll) poll();
    if (state.streamed.active()) {
      state.streamed.piece(piece, complete);
      if (!complete) continue;
    } else if (!complete || !carry.empty()) {
      carry.append(piece);
      if (!complete) {
        if (!gathered && carry.size() >= SegmentStream::kStreamedLine) {
          gathered = !state.streamed.begin(carry.view(), state.graph.segments);
          if (!gathered) carry.clear();  // what it held of the sequence is streamed
        }
        continue;
      }
      text = carry.view();
    }
    // A record checked while this line was read is done first: it comes before it.
    if (state.deferred.pending()) state.deferred.finish(diagnostics);
    ++diagnostics.line;
    if (poll && diagnostics.line % kPollLines == 0) poll();
    if (state.streamed.active()) {
      parse_streamed_S(state, state.streamed.end());
      any_record = true;
      continue;
    }
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.size() == 1 || (text.size() > 1 && text[1] == '\t')) {
      any_record = any_record || is_record_type(text[0]) || is_gfa2_record_type(text[0]);
      state.deferred.set_line(text,
                              !carry.empty() && text.data() == carry.data() ? &carry : nullptr);
      handle(state, text);
    }
    carry.clear();
    gathered = false;
  }
  if (state.deferred.pending()) state.deferred.finish(diagnostics);
  return any_record;
}

GraphReadResult read(const std::filesystem::path& path, const LaterSourceLengths& source_lengths,
                     const std::filesystem::path& temp_dir, const std::function<void()>& poll,
                     const GraphReadOptions& options) {
  GraphReadResult result;
  Graph& graph = result.graph;
  graph.sequence_spool = std::make_shared<Spool>(temp_dir);
  graph.step_spool = std::make_shared<Spool>(temp_dir);
  // The graph is read once, so it may be a pipe; it is inflated on the reader's own thread.
  LineReaderOptions line_options;
  line_options.background = true;
  line_options.allow_pipe = true;
  line_options.bytes_read = options.bytes_read;
  line_options.require_text = true;
  // A BGZF graph is inflated on as many threads as the reading may use; beyond a few dozen the
  // reading thread could not keep up with them anyway.
  line_options.inflate_threads = static_cast<unsigned>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(options.threads, 1), 32));
  line_options.wait = poll;  // a pipe whose writer is slow to come or silent stays interruptible
  LineReader reader(path, line_options);
  GfaDiagnostics diagnostics(path);
  GfaReadState state(graph, diagnostics, options, poll ? &poll : nullptr);
  graph.gfa_compression = compression_name(reader.compression());
  LineBuffer carry;
  // On one thread the lines are read one by one, as they come. With more, the lines that end in
  // a block are read ahead by as many threads (the caller's among them) as check long step
  // lists; the two sets take turns, since one line is either a long step list or among a
  // block's short lines.
  std::optional<GfaLineBatches> batches;
  if (options.threads >= 2) {
    batches.emplace(static_cast<unsigned>(std::min<std::uint64_t>(options.threads, 32) - 1));
  }
  const bool any_record = read_lines(reader, state, carry, poll, batches ? &*batches : nullptr);
  batches.reset();
  state.deferred.stop();
  // A long line's bytes are not needed any more; what follows reads the spools.
  carry = LineBuffer();
  if (poll) poll();
  // Random bytes, a FASTA file or an empty file would otherwise pass for a graph without
  // traversals, and every source for a missing path.
  if (!any_record) throw InputError("no line is a GFA record");
  state.sequences.flush();
  state.steps.flush();
  if (!state.stopped) state.overlaps.check_step_lengths(graph, diagnostics);
  state.overlaps.settle(graph, diagnostics);
  // A file in another GFA version was read only up to its header: checks of what came before
  // would be about a graph that was never read.
  if (!state.stopped) state.claims.cross_check(graph, state.forward, diagnostics);
  state.claims.check_ranges(source_lengths.get, diagnostics);
  diagnostics.insert_late();
  result.diagnostics = diagnostics.take();
  // The graph is complete: from here on its spools are only read, many times per segment.
  graph.sequence_spool->seal();
  graph.step_spool->seal();
  return result;
}

}  // namespace

GraphReadResult read_graph(const std::filesystem::path& path,
                           const std::map<std::string, std::uint64_t>& source_lengths,
                           const std::filesystem::path& temp_dir, const std::function<void()>& poll,
                           const GraphReadOptions& options) {
  const LaterSourceLengths known(
      [&source_lengths]() -> const std::map<std::string, std::uint64_t>& {
        return source_lengths;
      });
  return read(path, known, temp_dir, poll, options);
}

GraphReadResult read_graph(const std::filesystem::path& path,
                           const LaterSourceLengths& source_lengths,
                           const std::filesystem::path& temp_dir, const std::function<void()>& poll,
                           const GraphReadOptions& options) {
  return read(path, source_lengths, temp_dir, poll, options);
}

}  // namespace loomwise
