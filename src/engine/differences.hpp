// Every difference of a divergent identifier, not only the first, and the source intervals that
// no traversal embeds.
//
// A record is compared with its part of the source in lock step, as the first pass compares it.
// At a difference the two sides are searched for the place where they agree again: 16-base words
// of the graph side are looked up in a window of the source that widens up to
// kMaxResyncWindow bases; only the region between is aligned (unit cost), and its alignment is
// described as rows. The graph side is never held whole: the finder keeps the bases from the
// unresolved difference on, up to the largest window ahead, and the steps they came from.
//
// Bounds: at most kMaxDifferencesPerIdentifier rows of differences per identifier (then the list
// is cut and says so); a region whose edit distance would exceed kMaxRegionEditDistance, or met
// once the identifier has spent kMaxAlignmentWorkPerIdentifier on alignments, is one COMPLEX row
// that is not aligned; when no agreement is found within the largest window (an unrelated pair)
// or the searches have scanned kMaxSearchWorkPerIdentifier bases, the rest of the record is one
// COMPLEX row. Bases listed in a row are cut at kMaxDifferenceBases per side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/difference_rows.hpp"
#include "engine/spelling.hpp"
#include "io/graph.hpp"

namespace loomwise {

// What one identifier's source slice is for the record being compared.
struct RecordSlice {
  std::uint64_t start = 0;  // on the source
  std::uint64_t end = 0;    // exclusive, within the source
  // A walk without range may stop early: the source past its end is not embedded, not deleted.
  bool open_end = false;
};

// The source slice record `r` addresses (ranges held within the source).
RecordSlice record_slice(const TraversalRecord& r, std::uint64_t source_size);

class RegionAligner;

// Finds the differences of one identifier, record by record, fed from the chunks and pieces of
// the spelling pass: begin_record(), then on_piece() for every piece and feed() for every chunk
// as the speller hands them on, then end_record(); finish() once all records are done. Not
// thread-safe; one per identifier being compared.
class DifferenceFinder {
 public:
  DifferenceFinder(std::string_view source, std::string identifier,
                   std::uint64_t source_index, std::string source_record);
  ~DifferenceFinder();
  DifferenceFinder(const DifferenceFinder&) = delete;
  DifferenceFinder& operator=(const DifferenceFinder&) = delete;

  void begin_record(const TraversalRecord& r);
  // A record found equal to its slice in the first pass: its span only.
  void add_identical_record(const TraversalRecord& r, std::uint64_t graph_length);
  void on_piece(const SpelledStep& step, std::uint64_t size, std::uint64_t offset) {
    if (stopped_) return;
    if (steps_.size() == steps_.capacity() && steps_head_ != 0) compact_steps();
    steps_.push_back(LoggedStep{walk_position_, offset, step.ref, step.segment.data(),
                                static_cast<std::uint32_t>(step.segment.size()),
                                step.orientation});
    walk_position_ += size;
  }
  void feed(std::string_view chunk);
  void end_record();
  // The rows (sorted, NOT_EMBEDDED ones added) and the spans.
  IdentifierDifferences finish();

 private:
  enum class Mode { sync, pending, tail_insertion, tail_complex, done, stopped };
  // One piece of a step, as small as it can be kept: the lookahead of a search may hold a
  // million of them.
  struct LoggedStep {
    std::uint64_t walk_position = 0;  // of the piece's first base in the record
    std::uint64_t offset = 0;         // within the oriented step
    RecordRef ref;                    // its length is the segment's
    const char* name = nullptr;       // as the step wrote it; empty for a resolved step
    std::uint32_t name_length = 0;
    Orientation orientation = Orientation::forward;
    // Pieces are at most Speller::kPiece bases.
    std::uint64_t size() const noexcept {
      return std::min<std::uint64_t>(Speller::kPiece, ref.length - offset);
    }
  };
  struct Anchor {
    std::uint64_t source = 0;  // absolute
    std::uint64_t graph = 0;   // walk position
  };

  void process();
  bool resolve_pending();
  std::optional<Anchor> probe();
  std::optional<Anchor> search(std::uint64_t window);
  std::uint64_t agreement(std::uint64_t s, std::uint64_t g) const;
  void region(std::uint64_t s0, std::uint64_t s1, std::uint64_t g0, std::uint64_t g1);
  void emit(DifferenceKind kind, std::uint64_t s0, std::uint64_t s1, std::uint64_t g0,
            std::uint64_t g1, const char* note = nullptr);
  void start_tail(DifferenceKind kind, const char* note);
  void extend_tail();
  std::optional<GraphSite> locate(std::uint64_t walk_position) const;
  const char* graph_at(std::uint64_t walk_position) const {
    return graph_.data() + (walk_position - graph_base_);
  }
  std::uint64_t graph_end() const { return graph_base_ + graph_.size(); }
  void trim();
  void compact_steps();

  std::string_view source_;
  std::string identifier_;
  std::uint64_t source_index_ = 0;
  std::string source_record_;
  IdentifierDifferences result_;
  std::unique_ptr<RegionAligner> aligner_;
  std::uint64_t alignment_work_ = 0;
  std::uint64_t search_work_ = 0;
  std::uint64_t listed_ = 0;  // rows of differences so far
  bool stopped_ = false;  // the list is cut: nothing more is looked at

  // The record being compared.
  const TraversalRecord* record_ = nullptr;
  RecordSlice slice_;
  std::uint64_t record_1based_ = 0;
  std::uint64_t graph_offset_ = 0;   // of the record's first base in the identifier's sequence
  std::uint64_t walk_position_ = 0;  // bases logged so far
  std::uint64_t record_length_ = 0;  // bases fed so far
  bool final_ = false;
  Mode mode_ = Mode::sync;
  std::uint64_t sp_ = 0;  // absolute source position
  std::uint64_t gp_ = 0;  // walk position
  std::size_t window_ = 0;  // the next search window of a pending difference
  std::uint64_t consumed_end_ = 0;  // source end the record reached (open-ended walks)
  std::size_t tail_row_ = 0;
  std::string graph_;  // spelled bases from graph_base_ on
  std::uint64_t graph_base_ = 0;
  std::vector<LoggedStep> steps_;
  std::size_t steps_head_ = 0;
  // The word index of a search, reused.
  std::vector<std::uint32_t> heads_;
  std::vector<std::uint32_t> next_;
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint64_t> positions_;
  std::string upper_source_;
  std::string upper_graph_;
  std::string ops_;
};


}  // namespace loomwise
