#include "io/gfa_reader.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/alphabet.hpp"
#include "core/decimal.hpp"
#include "core/input_error.hpp"
#include "core/source_naming.hpp"
#include "io/forward_references.hpp"
#include "io/line_buffer.hpp"
#include "io/line_reader.hpp"
#include "io/path_fragment.hpp"
#include "io/resolved_steps.hpp"
#include "io/step_check.hpp"
#include "io/steps.hpp"

namespace loomwise {
namespace {

// Records shorter than this are gathered and written to their spool together: one flushed
// write per record would cost a system call per segment.
constexpr std::size_t kSpoolBatch = std::size_t{1} << 20;

// The first fields of a line as views into it. `count` is the number of fields, but stops
// counting at kMaxFields: no record needs more than 7, so the rest of a line is not scanned.
struct Fields {
  static constexpr std::size_t kMaxFields = 8;
  // Only the first `count` are set: clearing all of them for every line cost more than
  // splitting a short line.
  const char* data[kMaxFields];
  std::size_t size[kMaxFields];
  std::size_t count = 0;

  std::string_view operator[](std::size_t i) const { return std::string_view(data[i], size[i]); }
};

// The record types of GFA 1.x. A comment line is no record: random bytes have lines that start
// with '#' too.
bool is_record_type(char type) noexcept {
  switch (type) {
    case 'H':
    case 'S':
    case 'L':
    case 'P':
    case 'W':
    case 'C':
    case 'J': return true;
    default: return false;
  }
}

// The record types that GFA 2 has and GFA 1 has not: edges, fragments, gaps, ordered and
// unordered groups.
bool is_gfa2_record_type(char type) noexcept {
  switch (type) {
    case 'E':
    case 'F':
    case 'G':
    case 'O':
    case 'U': return true;
    default: return false;
  }
}

// The next tab at or after p, or end. Most fields are short (names, orientations, overlaps), and
// a look at their first bytes costs less than a call; long ones (sequences, step lists) are
// searched by memchr.
const char* next_tab(const char* p, const char* const end) noexcept {
  const char* const near_end = end - p > 64 ? p + 64 : end;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  for (; near_end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, tab));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  for (; p != near_end; ++p) {
    if (*p == '\t') return p;
  }
  if (p == end) return end;
  const void* found = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

Fields split_fields(std::string_view line) {
  Fields fields;
  const char* p = line.data();  // the first byte not looked at yet
  const char* const end = p + line.size();
  const char* start = p;  // of the field being read
  const auto add = [&](const char* field_end) {
    fields.data[fields.count] = start;
    fields.size[fields.count++] = static_cast<std::size_t>(field_end - start);
    start = field_end + 1;
    return fields.count == Fields::kMaxFields;
  };
#if defined(__SSE2__)
  // The first bytes of a line hold most records whole (S and L lines of short segments are 10 to
  // 40 bytes): their tabs are found 16 at a time, in one pass for all fields.
  const __m128i tab = _mm_set1_epi8('\t');
  for (const char* const near_end = end - p > 64 ? p + 64 : end; near_end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    for (auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, tab)));
         found != 0; found &= found - 1) {
      if (add(p + __builtin_ctz(found))) return fields;
    }
  }
  // Past the first 64 bytes, fields are searched one by one; before 16 bytes, byte by byte.
  if (end - p >= 16) {
    while (true) {
      const char* field_end = next_tab(p, end);
      if (add(field_end) || field_end == end) return fields;
      p = start;
    }
  }
#endif
  for (; p != end; ++p) {
    if (*p == '\t' && add(p)) return fields;
  }
  add(end);
  return fields;
}

// A header's version is read when the text before its first "." is the number 1; an empty
// version declares nothing.
bool readable_version(std::string_view version) {
  if (version.empty()) return true;
  return unsigned_decimal(version.substr(0, version.find('.'))) == std::optional<std::uint64_t>(1);
}

bool all_digits(std::string_view text) noexcept {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A GFA 2 segment, "S <name> <length> <sequence or *>": in GFA 1 the third field is the
// sequence and the fourth a tag, which holds a ':'.
bool is_gfa2_segment(const Fields& f) noexcept {
  if (f.count < 4 || !all_digits(f[2])) return false;
  const std::string_view sequence = f[3];
  return sequence == "*" ||
         (!sequence.empty() &&
          alphabet::find_invalid(sequence.data(), sequence.size()) == sequence.size());
}

// An L overlap that adds nothing to the spelling: "*" (unspecified, taken as blunt), an empty
// field, or a CIGAR whose operations all have length 0 ("0M"). Anything else, whether a real
// overlap or text that is no CIGAR at all, is not blunt.
bool blunt_link_overlap(std::string_view overlap) noexcept {
  if (overlap.empty() || overlap == "*") return true;
  constexpr std::string_view kOperations = "MIDNSHPX=";
  bool in_length = false;
  for (const char c : overlap) {
    if (c >= '0' && c <= '9') {
      if (c != '0') return false;
      in_length = true;
    } else if (in_length && kOperations.find(c) != kOperations.npos) {
      in_length = false;
    } else {
      return false;
    }
  }
  return !in_length;
}

// GFA 1.2 joins two steps of a path by a jump, written ";" in place of ",": "1+;2-".
bool has_path_jump(std::string_view segments) noexcept {
  for (std::size_t at = segments.find(';'); at != segments.npos; at = segments.find(';', at + 1)) {
    if (at > 0 && (segments[at - 1] == '+' || segments[at - 1] == '-')) return true;
  }
  return false;
}

// Gathers small records in memory and appends them to the spool as one write. The spool has no
// other writer while the graph is read, so each record's reference is known when it is queued
// and is the same as a direct append would have given; the file's bytes are the same too.
class BatchedSpoolWriter {
 public:
  explicit BatchedSpoolWriter(Spool& spool) : spool_(spool), base_(spool.size()) {}

  RecordRef append(std::string_view bytes) {
    if (bytes.size() >= kSpoolBatch) {
      flush();
      const RecordRef ref = spool_.append(bytes);
      base_ = ref.offset + ref.length;
      return ref;
    }
    if (pending_.size() + bytes.size() > kSpoolBatch) flush();
    if (pending_.capacity() < kSpoolBatch) pending_.reserve(kSpoolBatch);
    const RecordRef ref{base_ + pending_.size(), bytes.size()};
    pending_.append(bytes);
    return ref;
  }

  // A record too long to gather: its bytes go to the spool piece by piece, between
  // begin_stream() and end_stream(), small pieces gathered as records are. Nothing else may be
  // appended in between.
  void begin_stream() {
    flush();
    stream_start_ = base_;
  }
  void stream(std::string_view bytes) {
    if (bytes.size() >= kSpoolBatch) {
      flush();
      put(bytes);
      return;
    }
    if (pending_.size() + bytes.size() > kSpoolBatch) flush();
    if (pending_.capacity() < kSpoolBatch) pending_.reserve(kSpoolBatch);
    pending_.append(bytes);
  }
  RecordRef end_stream() {
    flush();
    return RecordRef{stream_start_, base_ - stream_start_};
  }

  void flush() {
    if (pending_.empty()) return;
    put(pending_);
    pending_.clear();
  }

 private:
  // Appends `bytes` to the spool, where they must land right after what came before.
  void put(std::string_view bytes) {
    const RecordRef ref = spool_.append(bytes);
    if (ref.offset != base_) throw TempStoreError("unexpected record offset");
    base_ += ref.length;
  }

  Spool& spool_;
  std::uint64_t base_;  // spool offset of pending_[0]
  std::string pending_;
  std::uint64_t stream_start_ = 0;
};

// Lines longer than this that hold a segment are not gathered whole: their sequence goes to the
// spool as it is read, so one long segment costs no more memory than a short one.
constexpr std::size_t kStreamedLine = std::size_t{1} << 20;

// A segment line read in pieces: what is known of it so far. (Outside the reader class, whose
// optional of it must be default-constructible before the class is complete.)
struct StreamedSegment {
  std::string name;
  bool duplicate = false;
  std::uint64_t length = 0;
  std::optional<char> invalid;   // the first bad byte
  bool sequence_done = false;    // a tab or the line's end was reached
  bool carriage_return = false;  // the last piece ended in one, held back
};

class GraphReader {
 public:
  GraphReader(const std::filesystem::path& path, const LaterSourceLengths& source_lengths,
              const std::filesystem::path& temp_dir, const GraphReadOptions& options)
      : path_(path), source_lengths_(source_lengths), options_(options) {
    result_.graph.sequence_spool = std::make_shared<Spool>(temp_dir);
    result_.graph.step_spool = std::make_shared<Spool>(temp_dir);
    sequences_.emplace(*result_.graph.sequence_spool);
    steps_.emplace(*result_.graph.step_spool);
  }

  GraphReadResult read(const std::function<void()>& poll) {
    // The graph is read once, so it may be a pipe; it is inflated on the reader's own thread.
    LineReaderOptions options;
    options.background = true;
    options.allow_pipe = true;
    options.bytes_read = options_.bytes_read;
    options.require_text = true;
    options.wait = poll;  // a pipe whose writer is slow to come or silent stays interruptible
    LineReader reader(path_, options);
    // The index changes only between two checks, on this thread.
    constexpr std::uint64_t kMostWorkers = 31;
    checker_.emplace(graph().segments,
                     static_cast<unsigned>(
                         std::min(std::max<std::uint64_t>(options_.threads, 1) - 1, kMostWorkers)));
    graph().gfa_compression = compression_name(reader.compression());
    bool any_record = false;
    // A line comes in one piece unless it crosses one of the reader's blocks; such a line is
    // gathered in `carry`, unless it is a long segment, which is streamed. A line that does not
    // end in its piece is at least a block long: the caller is polled once a block, so that a
    // line of any length keeps it told and interruptible.
    LineBuffer carry;
    bool gathered = false;  // `carry` is no segment to stream: it is gathered whole
    std::string_view piece;
    bool complete = false;
    poll_ = poll ? &poll : nullptr;
    while (!stopped_ && reader.next_piece(piece, complete)) {
      std::string_view text = piece;
      if (!complete && poll) poll();
      if (streamed_) {
        stream_segment(piece, complete);
        if (!complete) continue;
      } else if (!complete || !carry.empty()) {
        carry.append(piece);
        if (!complete) {
          if (!gathered && carry.size() >= kStreamedLine) gathered = !start_streaming(carry);
          continue;
        }
        text = carry.view();
      }
      // A record checked while this line was read is done first: it comes before it.
      if (pending_) finish_pending();
      ++line_number_;
      if (poll && line_number_ % kPollLines == 0) poll();
      if (streamed_) {
        end_streamed_segment();
        any_record = true;
        continue;
      }
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (text.size() == 1 || (text.size() > 1 && text[1] == '\t')) {
        any_record = any_record || is_record_type(text[0]) || is_gfa2_record_type(text[0]);
        line_ = text;
        line_owner_ = !carry.empty() && text.data() == carry.data() ? &carry : nullptr;
        handle(text);
      }
      carry.clear();
      gathered = false;
    }
    if (pending_) finish_pending();
    checker_.reset();
    // A long line's bytes are not needed any more; what follows reads the spools.
    carry = LineBuffer();
    kept_line_ = LineBuffer();
    if (poll) poll();
    // Random bytes, a FASTA file or an empty file would otherwise pass for a graph without
    // traversals, and every source for a missing path.
    if (!any_record) throw InputError("no line is a GFA record");
    sequences_->flush();
    steps_->flush();
    if (!stopped_) check_step_overlaps();
    settle_overlaps();
    // A file in another GFA version was read only up to its header: checks of what came before
    // would be about a graph that was never read.
    if (!stopped_) cross_check();
    check_ranges();
    insert_late();
    // The graph is complete: from here on its spools are only read, many times per segment.
    graph().sequence_spool->seal();
    graph().step_spool->seal();
    return std::move(result_);
  }

 private:
  Graph& graph() { return result_.graph; }

  Diagnostic& raise(DiagnosticCategory category, const char* code, const char* message,
                    bool with_line = true) {
    Diagnostic& d = result_.diagnostics.emplace_back(category, code, message, path_);
    if (with_line) d.line = line_number_;
    return d;
  }

  void handle(std::string_view line) {
    switch (line[0]) {
      case 'H': header(line); break;
      case 'S': segment(split_fields(line)); break;
      case 'P': path(split_fields(line)); break;
      case 'W': walk(split_fields(line)); break;
      case 'L': link(split_fields(line)); break;
      default:
        if (is_gfa2_record_type(line[0])) gfa2_record();
        break;
    }
  }

  // A GFA 2 file without a header says what it is by its records: the reading ends as for a
  // header that declares version 2.
  void gfa2_record() {
    raise(DiagnosticCategory::gfa, "UNSUPPORTED_GFA_VERSION", "only GFA version 1 is supported")
        .details.emplace("version", "2");
    stopped_ = true;
  }

  void header(std::string_view line) {
    bool declared = false;
    std::size_t at = line.find('\t');
    while (at != std::string_view::npos) {
      const std::size_t next = line.find('\t', at + 1);
      const std::string_view field =
          line.substr(at + 1, next == line.npos ? line.npos : next - at - 1);
      if (field.size() > 4 && field.compare(0, 5, "VN:Z:") == 0) {
        graph().gfa_version.assign(field.substr(5));
        declared = true;
      }
      at = next;
    }
    if (declared && !readable_version(graph().gfa_version)) {
      raise(DiagnosticCategory::gfa, "UNSUPPORTED_GFA_VERSION", "only GFA version 1 is supported")
          .details.emplace("version", graph().gfa_version);
      stopped_ = true;
    }
  }

  // Links are not kept: only their overlap is looked at, since one that is not blunt makes every
  // traversal through it spell a different sequence than a blunt reading gives. The first such
  // line is reported; the others are counted into its details at the end.
  void link(const Fields& f) {
    if (f.count < 6 || blunt_link_overlap(f[5])) return;
    if (link_overlap_) {
      ++other_link_overlaps_;
      return;
    }
    raise(DiagnosticCategory::gfa, "UNSUPPORTED_OVERLAP", "only blunt link overlaps are supported")
        .details.emplace("overlap", std::string(f[5]));
    link_overlap_ = result_.diagnostics.size() - 1;
  }

  void segment(const Fields& f) {
    if (is_gfa2_segment(f)) {
      gfa2_record();
      return;
    }
    if (f.count < 3) {
      raise(DiagnosticCategory::gfa, "MALFORMED_S_RECORD", "segment record has too few fields");
      return;
    }
    const std::string_view name = f[1];
    const std::string_view sequence = f[2];
    const bool duplicate = graph().segments.contains(name);
    if (duplicate) {
      raise(DiagnosticCategory::gfa, "DUPLICATE_SEGMENT", "duplicate segment").identifier =
          std::string(name);
    }
    bool stored = false;
    if (sequence == "*") {
      raise(DiagnosticCategory::gfa, "SEQUENCELESS_SEGMENT", "segment has no sequence").identifier =
          std::string(name);
    } else if (const std::size_t bad = alphabet::find_invalid(sequence.data(), sequence.size());
               bad < sequence.size()) {
      raise(DiagnosticCategory::gfa, "INVALID_NUCLEOTIDE", "invalid segment nucleotide").symbol =
          std::string(1, sequence[bad]);
    } else if (sequence.size() > most_segment_bases()) {
      segment_too_long(name, sequence.size());
    } else if (!duplicate) {
      stored = graph().segments.insert(name, sequences_->append(sequence));
    }
    forward_.add_segment_record(name, stored);
  }

  std::uint64_t most_segment_bases() const noexcept {
    return std::min(options_.most_segment_bases, SegmentIndex::kMostLength);
  }

  void segment_too_long(std::string_view name, std::uint64_t length) {
    Diagnostic& d = raise(DiagnosticCategory::gfa, "SEGMENT_TOO_LONG",
                          "segment is longer than the longest supported");
    d.identifier = std::string(name);
    d.details.emplace("length", std::to_string(length));
    d.details.emplace("most_bases", std::to_string(most_segment_bases()));
  }

  // A long line gathered so far in `carry` is streamed from here on when it is a segment whose
  // name is complete and whose sequence has begun with valid bases (a GFA 2 segment, a "*" or
  // bad bytes are left to the ordinary reading). What `carry` holds of the sequence is streamed
  // at once, and `carry` is emptied. False when the line is to be gathered whole.
  bool start_streaming(LineBuffer& gathered) {
    const std::string_view carry = gathered.view();
    if (carry.size() < 3 || carry[0] != 'S' || carry[1] != '\t') return false;
    const std::size_t name_end = carry.find('\t', 2);
    if (name_end == carry.npos) return false;  // a name longer than a block
    const std::string_view sequence = carry.substr(name_end + 1);
    if (sequence.empty() || sequence.find('\t') != sequence.npos) return false;
    if (alphabet::find_invalid(sequence.data(), sequence.size()) != sequence.size()) return false;
    streamed_.emplace();
    StreamedSegment& segment = *streamed_;
    segment.name.assign(carry.substr(2, name_end - 2));
    segment.duplicate = graph().segments.contains(segment.name);
    if (!segment.duplicate) sequences_->begin_stream();
    stream_segment(sequence, false);
    gathered.clear();
    return true;
  }

  // The next piece of a streamed segment's line: sequence bytes up to a tab or the line's end.
  void stream_segment(std::string_view piece, bool complete) {
    StreamedSegment& segment = *streamed_;
    if (segment.sequence_done) return;  // tags, which are ignored
    const std::size_t tab = piece.find('\t');
    if (tab != piece.npos) {
      piece = piece.substr(0, tab);
      segment.sequence_done = true;
    }
    // A carriage return that ends the line is no part of the sequence; one inside it is a bad
    // byte. Which of the two it is shows only when the next piece comes.
    if (segment.carriage_return) {
      segment.carriage_return = false;
      if (!(piece.empty() && complete)) add_segment_bytes("\r");
    }
    if (!segment.sequence_done && !piece.empty() && piece.back() == '\r') {
      segment.carriage_return = true;
      piece.remove_suffix(1);
    }
    add_segment_bytes(piece);
    if (complete) segment.sequence_done = true;
  }

  void add_segment_bytes(std::string_view bytes) {
    StreamedSegment& segment = *streamed_;
    if (segment.invalid || bytes.empty()) return;
    const std::size_t bad = alphabet::find_invalid(bytes.data(), bytes.size());
    if (bad < bytes.size()) {
      segment.invalid = bytes[bad];
      return;  // what was streamed already stays in the spool, unreferenced
    }
    segment.length += bytes.size();
    // Past the limit the bases are still checked, but no longer stored: what was streamed stays
    // in the spool, unreferenced.
    if (!segment.duplicate && segment.length <= most_segment_bases()) sequences_->stream(bytes);
  }

  // The streamed segment's line has ended: its diagnostics, as segment() raises them.
  void end_streamed_segment() {
    StreamedSegment& segment = *streamed_;
    if (segment.duplicate) {
      raise(DiagnosticCategory::gfa, "DUPLICATE_SEGMENT", "duplicate segment").identifier =
          segment.name;
    }
    bool stored = false;
    if (segment.invalid) {
      raise(DiagnosticCategory::gfa, "INVALID_NUCLEOTIDE", "invalid segment nucleotide").symbol =
          std::string(1, *segment.invalid);
    } else if (segment.length > most_segment_bases()) {
      segment_too_long(segment.name, segment.length);
    } else if (!segment.duplicate) {
      stored = graph().segments.insert(segment.name, sequences_->end_stream());
    }
    forward_.add_segment_record(segment.name, stored);
    streamed_.reset();
  }

  const std::string& claim(std::string identifier) {
    return *graph().identifiers.insert(std::move(identifier)).first;
  }

  void path(const Fields& f) {
    if (f.count < 3) {
      raise(DiagnosticCategory::gfa, "MALFORMED_P_RECORD", "path record has too few fields");
      return;
    }
    // Some writers leave the overlap field out: it reads as "*", and the provenance counts it.
    std::string_view overlaps = "*";
    if (f.count == 3) {
      ++graph().path_records_without_overlaps;
    } else {
      overlaps = f[3];
    }
    ++graph().path_records;
    std::optional<PathFragment> fragment;
    if (options_.path_subranges) fragment = path_fragment(f[1]);
    const std::string& id = claim(std::string(fragment ? fragment->name : f[1]));
    bool duplicate = !path_ids_.insert(id).second;
    if (fragment) {
      // Fragments of one path share its identifier; a whole path beside them is a duplicate.
      const bool first_fragment = fragmented_ids_.insert(id).second;
      duplicate = duplicate && first_fragment;
    }
    if (duplicate) {
      raise(DiagnosticCategory::correspondence, "DUPLICATE_PATH", "duplicate path identifier")
          .identifier = std::string(id);
    }
    // A jump makes the step list unreadable here; its steps are neither checked nor resolved,
    // so that the one diagnostic says why.
    const bool jumps = has_path_jump(f[2]);
    if (jumps) {
      raise(DiagnosticCategory::gfa, "UNSUPPORTED_PATH_JUMP",
            "GFA 1.2 path jumps are not supported")
          .identifier = std::string(id);
    }
    // The step list is checked and its steps counted (0 for a broken list). Whether it names a
    // segment not known yet is all that is kept now; which ones stay unknown is settled at the end.
    std::string_view steps = f[2];
    const bool later = !jumps && keep_line_for(steps.size());
    if (later) {
      steps = rebase(steps);
      if (f.count > 3) overlaps = rebase(overlaps);
    }
    auto rest = [this, &id, steps, overlaps, jumps, fragment](const StepCheck& check) {
      if (!jumps && !check.parsed) {
        raise(DiagnosticCategory::gfa, "MALFORMED_PATH", "malformed path traversal");
      }
      const RecordRef ref = store_steps(steps, check);
      if (!jumps) check_overlaps(id, overlaps, check.steps, steps, check.resolved ? nullptr : &ref);
      if (check.parsed && check.unknown) forward_.add_traversal(&id, RecordType::path, ref);
      auto& records = graph().traversals[id];
      if (fragment) {
        add_range(id, fragment->start, fragment->end, true);
        records.push_back(
            TraversalRecord{RecordType::path, ref, fragment->start, fragment->end, check.resolved});
      } else {
        records.clear();
        records.push_back(TraversalRecord{RecordType::path, ref, {}, {}, check.resolved});
      }
    };
    if (jumps) {
      rest(StepCheck{});  // not checked: the one diagnostic says why
    } else {
      check_steps(RecordType::path, steps, later, std::move(rest));
    }
  }

  // Traversals whose step lists are long enough to share with the checker's workers are
  // checked while the reader gathers the next line: the rest of their record's handling waits
  // until that line is complete and runs before it is handled, so the graph, the stores and the
  // diagnostics come out exactly as when each record is handled at once. The line's bytes are
  // kept meanwhile (moved when the reader gathered them, copied when they lie in its block), one
  // line at a time, and only for lines up to kKeptLine: a longer one is checked at once, so that
  // no more than one such line is held beside the one being read.
  static constexpr std::size_t kKeptLine = std::size_t{64} << 20;

  // Keeps the line being handled when a step list of `length` bytes will be checked later;
  // views into the line must then be rebased() onto the kept bytes.
  bool keep_line_for(std::size_t length) {
    if (!checker_->can_start(length) || line_.size() > kKeptLine) return false;
    if (line_owner_ != nullptr) {
      kept_line_.clear();
      kept_line_.swap(*line_owner_);  // the same bytes, at the same address
    } else {
      kept_line_.clear();
      kept_line_.append(line_);
    }
    return true;
  }
  std::string_view rebase(std::string_view view) const {
    return std::string_view(kept_line_.data() + (view.data() - line_.data()), view.size());
  }

  // Runs rest(check) with the check of `steps`: at once, or, when `later`, once the next line is
  // complete (finish_pending).
  // A long list's looked-up steps go to the step store piece by piece while it is checked;
  // nothing else is stored until its record's rest has run.
  template <class Rest>
  void check_steps(RecordType type, std::string_view steps, bool later, Rest&& rest) {
    if (StepChecker::streams(steps.size())) steps_->begin_stream();
    if (later) {
      checker_->start(type, steps, &resolved_, &step_sink_);
      pending_.emplace(Pending{line_number_, std::forward<Rest>(rest)});
    } else {
      rest(checker_->check(type, steps, &resolved_, &step_sink_, poll_));
    }
  }

  // The rest of the record whose steps are being checked, with its line number as every
  // diagnostic it raises reports it.
  void finish_pending() {
    Pending pending = std::move(*pending_);
    pending_.reset();
    const StepCheck check = checker_->finish(poll_);
    const std::uint64_t line = line_number_;
    line_number_ = pending.line;
    pending.rest(check);
    line_number_ = line;
  }

  // Blunt junctions: "*" for the whole field, or one item per junction, each "0M" or "*"
  // (unspecified, taken as blunt). One "<digits>M" item per step is the form older writers used:
  // it describes each step, not the junctions: each item is its segment's length. It is taken
  // as blunt unless an L record declares an overlap; both the lengths and the L records may
  // come later in the file, so the decision waits for the end (check_step_overlaps,
  // settle_overlaps).
  // The steps as the audit reads them: resolved when the check could resolve them, else as
  // written (the forms that name a segment not known yet, or do not parse, or were not checked).
  // A streamed list that did not resolve leaves the steps of its first pieces in the store,
  // unreferenced.
  RecordRef store_steps(std::string_view text, const StepCheck& check) {
    if (!check.resolved) return steps_->append(text);
    if (check.streamed) return steps_->end_stream();
    return steps_->append(checker_->resolved_bytes(resolved_));
  }

  // `text` is the step field, and `stored` where it was stored as written, if it was. An empty
  // field says no more than "*", as an empty L overlap does.
  void check_overlaps(const std::string& id, std::string_view overlaps, std::uint64_t steps,
                      std::string_view text, const RecordRef* stored) {
    if (overlaps.empty() || overlaps == "*") {
      graph().unspecified_overlaps_as_blunt = true;
      return;
    }
    std::uint64_t items = 0;
    bool unspecified = false;
    bool blunt = true;
    bool per_step = true;
    std::size_t at = 0;
    while (blunt || per_step) {
      const std::size_t comma = overlaps.find(',', at);
      const std::string_view item =
          overlaps.substr(at, comma == overlaps.npos ? overlaps.npos : comma - at);
      ++items;
      if (item == "*") {
        unspecified = true;
      } else if (item != "0M") {
        blunt = false;
      }
      if (per_step &&
          (item.size() < 2 || item.back() != 'M' || !all_digits(item.substr(0, item.size() - 1)))) {
        per_step = false;
      }
      if (comma == overlaps.npos) break;
      at = comma + 1;
    }
    if (blunt && steps >= 2 && items == steps - 1) {
      if (unspecified) graph().unspecified_overlaps_as_blunt = true;
      return;
    }
    if (per_step && steps >= 1 && items == steps) {
      // Kept in the step spool (not in memory) until the segments' lengths are known.
      const RecordRef step_text = stored != nullptr ? *stored : steps_->append(text);
      step_overlaps_.push_back(StepOverlaps{result_.diagnostics.size(), line_number_, &id, steps,
                                            blunt, step_text, steps_->append(overlaps)});
      return;
    }
    result_.diagnostics.push_back(
        path_overlap_diagnostic(id, overlaps, line_number_, blunt ? items : 0, steps));
  }

  // The diagnostic of a P record whose overlaps are not read as blunt. `blunt_items` is how
  // many items the field has when every one of them is blunt (else 0): then it is their number
  // that is wrong, one per junction between the steps, and the diagnostic says so.
  Diagnostic path_overlap_diagnostic(const std::string& id, std::string_view overlaps,
                                     std::uint64_t line, std::uint64_t blunt_items,
                                     std::uint64_t steps) const {
    const bool miscounted = blunt_items != 0 && steps != 0;
    Diagnostic d(DiagnosticCategory::gfa, "UNSUPPORTED_OVERLAP",
                 miscounted ? "path overlaps are not one per junction between its steps"
                            : "only blunt path overlaps are supported",
                 path_);
    d.line = line;
    d.identifier = id;
    d.details.emplace("overlap", std::string(overlaps));
    if (miscounted) {
      d.details.emplace("overlaps", std::to_string(blunt_items));
      d.details.emplace("junctions", std::to_string(steps - 1));
    }
    return d;
  }

  // Each item of a per-step overlap field must be its step's segment length; a field that is not
  // is some other overlap, and is reported as one would be on its line.
  void check_step_overlaps() {
    if (step_overlaps_.empty()) return;
    const Spool& spool = *graph().step_spool;
    const SegmentIndex& segments = graph().segments;
    std::string steps;
    std::string overlaps;
    for (const StepOverlaps& record : step_overlaps_) {
      spool.read_into(record.steps, steps);
      spool.read_into(record.overlaps, overlaps);
      std::size_t at = 0;
      bool lengths = true;
      for_each_step(RecordType::path, steps, [&](StepView step) {
        if (!lengths) return;
        const std::size_t comma = overlaps.find(',', at);
        const std::string_view item = std::string_view(overlaps).substr(
            at, comma == overlaps.npos ? overlaps.npos : comma - at);
        at = comma == overlaps.npos ? overlaps.size() : comma + 1;
        const std::optional<RecordRef> segment = segments.find(step.segment);
        std::uint64_t length = 0;
        // An unknown segment is reported as such; its length cannot be checked.
        if (segment && (!parse_unsigned_decimal(item.substr(0, item.size() - 1), length) ||
                        length != segment->length)) {
          lengths = false;
        }
      });
      if (lengths) {
        per_step_overlaps_ = true;
        continue;
      }
      // The per-step form has one item per step.
      late_.emplace_back(
          record.position,
          path_overlap_diagnostic(*record.identifier, overlaps, record.line,
                                  record.blunt ? record.step_count : 0, record.step_count));
    }
  }

  void settle_overlaps() {
    if (link_overlap_) {
      result_.diagnostics[*link_overlap_].details.emplace("other_links",
                                                          std::to_string(other_link_overlaps_));
    } else if (per_step_overlaps_) {
      graph().unspecified_overlaps_as_blunt = true;
    }
  }

  // A valid range of a walk or a path fragment: kept for the overlap check at the end, and for
  // the check against its source's length, which waits until the lengths are known.
  void add_range(const std::string& id, std::uint64_t start, std::uint64_t end, bool fragment) {
    ranges_[id].push_back(Range{start, end, line_number_, fragment});
    range_checks_.push_back(
        RangeCheck{result_.diagnostics.size(), line_number_, &id, end, fragment});
  }

  // Checks each range against its source's length, once the lengths are known.
  void check_ranges() {
    if (range_checks_.empty()) return;
    const std::map<std::string, std::uint64_t>& lengths = source_lengths_.get();
    for (const RangeCheck& check : range_checks_) {
      const auto length = lengths.find(*check.identifier);
      if (length == lengths.end() || length->second >= check.end) continue;
      Diagnostic d(DiagnosticCategory::correspondence, "W_RANGE_OUT_OF_BOUNDS",
                   check.fragment ? "path fragment exceeds source sequence"
                                  : "walk range exceeds source sequence",
                   path_);
      d.line = check.line;
      d.identifier = *check.identifier;
      d.details.emplace("end", std::to_string(check.end));
      d.details.emplace("source_length", std::to_string(length->second));
      late_.emplace_back(check.position, std::move(d));
    }
  }

  // Puts each diagnostic raised after the last line where it would have stood had it been
  // raised on its own line. Checks of different kinds are raised one kind after the other, so
  // those bound for one place are put in the order of their lines (the line is always set).
  void insert_late() {
    if (late_.empty()) return;
    std::stable_sort(late_.begin(), late_.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : *a.second.line < *b.second.line;
    });
    std::vector<Diagnostic> merged;
    merged.reserve(result_.diagnostics.size() + late_.size());
    std::size_t kept = 0;
    for (auto& [position, d] : late_) {
      for (; kept < position; ++kept) merged.push_back(std::move(result_.diagnostics[kept]));
      merged.push_back(std::move(d));
    }
    for (; kept < result_.diagnostics.size(); ++kept) {
      merged.push_back(std::move(result_.diagnostics[kept]));
    }
    result_.diagnostics = std::move(merged);
    late_.clear();
  }

  void walk(const Fields& f) {
    if (f.count < 7) {
      raise(DiagnosticCategory::gfa, "MALFORMED_W_RECORD", "walk record has too few fields");
      return;
    }
    ++graph().walk_records;
    if (!unsigned_decimal(f[2])) {
      raise(DiagnosticCategory::gfa, "INVALID_HAPLOTYPE", "walk haplotype is not numeric")
          .details.emplace("value", std::string(f[2]));
    }
    std::string joined;
    pansn_join(f[1], f[2], f[3], joined);
    const std::string& id = claim(std::move(joined));
    walk_ids_.insert(id);
    ++walk_counts_[id];
    // The range is read now and reported after the steps' check, as it always was.
    TraversalRecord record{RecordType::walk, {}, {}, {}};
    const bool unspecified = f[4] == "*" && f[5] == "*";
    bool valid_range = false;
    if (!unspecified) {
      const auto start = unsigned_decimal(f[4]);
      const auto end = unsigned_decimal(f[5]);
      valid_range = start && end && *start < *end;
      if (valid_range) {
        record.start = start;
        record.end = end;
      }
    }
    std::string_view steps = f[6];
    const bool later = keep_line_for(steps.size());
    if (later) steps = rebase(steps);
    check_steps(
        RecordType::walk, steps, later,
        [this, &id, steps, record, unspecified, valid_range](const StepCheck& check) mutable {
          if (!check.parsed) {
            raise(DiagnosticCategory::gfa, "MALFORMED_WALK", "malformed walk traversal");
          }
          if (unspecified) {
            unspecified_.insert(id);
          } else if (!valid_range) {
            raise(DiagnosticCategory::gfa, "INVALID_W_RANGE", "invalid walk range");
          } else {
            add_range(id, *record.start, *record.end, false);
          }
          record.steps = store_steps(steps, check);
          record.resolved = check.resolved;
          if (check.parsed && check.unknown) {
            forward_.add_traversal(&id, RecordType::walk, record.steps);
          }
          graph().traversals[id].push_back(record);
        });
  }

  void cross_check() {
    for (const std::string_view id : path_ids_) {
      if (walk_ids_.count(id) != 0) {
        raise(DiagnosticCategory::correspondence, "DUPLICATE_EMBEDDED_PATH",
              "identifier is claimed by a path and a walk", false)
            .identifier = std::string(id);
      }
    }
    for (const std::string_view id : unspecified_) {
      if (walk_counts_[id] >= 2) {
        raise(DiagnosticCategory::correspondence, "AMBIGUOUS_W_RANGES",
              "multiple walks use unspecified ranges", false)
            .identifier = std::string(id);
      }
    }
    for (auto& [id, ranges] : ranges_) {
      std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
      });
      for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].start >= ranges[i - 1].end) continue;
        // Path fragments are named as such, with the line of the later of the two; walks keep
        // the diagnostic they always had.
        const bool fragments = ranges[i].fragment && ranges[i - 1].fragment;
        Diagnostic& d = raise(DiagnosticCategory::correspondence, "W_RANGE_OVERLAP",
                              fragments ? "path fragments overlap" : "walk ranges overlap", false);
        d.identifier = std::string(id);
        if (fragments) d.line = std::max(ranges[i].line, ranges[i - 1].line);
      }
    }
    for (auto& [id, records] : graph().traversals) {
      // Stable, so records with equal starts (or none) keep their file order.
      std::stable_sort(records.begin(), records.end(),
                       [](const TraversalRecord& a, const TraversalRecord& b) {
                         return a.start < b.start;  // an absent start orders first
                       });
    }
    for (const auto& [segment, id] : forward_.unresolved(graph().segments, *graph().step_spool)) {
      Diagnostic& d = raise(DiagnosticCategory::gfa, "UNRESOLVED_SEGMENT",
                            "traversal references an unknown segment", false);
      d.identifier = *id;
      d.details.emplace("segment", segment);
    }
  }

  const std::filesystem::path& path_;
  const LaterSourceLengths& source_lengths_;
  const GraphReadOptions options_;
  GraphReadResult result_;
  std::optional<BatchedSpoolWriter> sequences_;
  std::optional<BatchedSpoolWriter> steps_;
  ResolvedSteps resolved_;  // the steps of the list being read, when the check resolved them
  // Where the checker hands a long list's looked-up steps, from whichever thread.
  const StepChecker::Sink step_sink_ = [this](std::string_view bytes) { steps_->stream(bytes); };
  const std::function<void()>* poll_ = nullptr;  // the caller's, when it has one
  std::uint64_t line_number_ = 0;
  bool stopped_ = false;  // a header declared a version that is not read
  // The segment whose long line is being streamed.
  std::optional<StreamedSegment> streamed_;

  // Working sets of one reading. Identifiers are views into graph().identifiers, whose
  // nodes stay put while the reading lasts.
  std::set<std::string_view> path_ids_;
  std::set<std::string_view> walk_ids_;
  std::set<std::string_view> fragmented_ids_;  // paths with at least one fragment
  std::map<std::string_view, std::uint64_t> walk_counts_;
  std::set<std::string_view> unspecified_;
  // A valid range of a walk or a path fragment, with its line.
  struct Range {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t line;
    bool fragment;
  };
  std::map<std::string_view, std::vector<Range>> ranges_;
  // A range to check against its source's length: where its diagnostic goes in the list.
  struct RangeCheck {
    std::size_t position;
    std::uint64_t line;
    const std::string* identifier;  // in graph().identifiers
    std::uint64_t end;
    bool fragment;  // of a path fragment, not a walk
  };
  std::vector<RangeCheck> range_checks_;
  // A P record in the per-step overlap form, to check against its segments' lengths: where its
  // diagnostic goes in the list, its line, its path and number of steps, whether its items are
  // all blunt, and its step and overlap fields in the step spool.
  struct StepOverlaps {
    std::size_t position;
    std::uint64_t line;
    const std::string* identifier;  // in graph().identifiers
    std::uint64_t step_count;
    bool blunt;  // every item is "0M"
    RecordRef steps;
    RecordRef overlaps;
  };
  std::vector<StepOverlaps> step_overlaps_;
  // Diagnostics raised after the last line, each with where it goes in the list.
  std::vector<std::pair<std::size_t, Diagnostic>> late_;
  ForwardReferences forward_;
  // The line being handled, and the string that holds it when the reader gathered it there.
  std::string_view line_;
  LineBuffer* line_owner_ = nullptr;
  // A record whose steps are being checked: its line's bytes, its line number and the rest of
  // its handling. Before the checker, whose workers may still read the bytes when it stops.
  LineBuffer kept_line_;
  struct Pending {
    std::uint64_t line;
    std::function<void(const StepCheck&)> rest;
  };
  std::optional<Pending> pending_;
  std::optional<StepChecker> checker_;
  // Overlaps: the first L record that is not blunt (its diagnostic's index) and how many more
  // followed, and whether a P record used the per-step form.
  std::optional<std::size_t> link_overlap_;
  std::uint64_t other_link_overlaps_ = 0;
  bool per_step_overlaps_ = false;
};

}  // namespace

GraphReadResult read_graph(const std::filesystem::path& path,
                           const std::map<std::string, std::uint64_t>& source_lengths,
                           const std::filesystem::path& temp_dir, const std::function<void()>& poll,
                           const GraphReadOptions& options) {
  const LaterSourceLengths known(
      [&source_lengths]() -> const std::map<std::string, std::uint64_t>& {
        return source_lengths;
      });
  return GraphReader(path, known, temp_dir, options).read(poll);
}

GraphReadResult read_graph(const std::filesystem::path& path,
                           const LaterSourceLengths& source_lengths,
                           const std::filesystem::path& temp_dir, const std::function<void()>& poll,
                           const GraphReadOptions& options) {
  return GraphReader(path, source_lengths, temp_dir, options).read(poll);
}

}  // namespace loomwise
