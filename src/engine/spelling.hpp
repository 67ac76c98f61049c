// Spells the graph sequence of one traversal record from its segments, one step at a time: the
// segment's bases come straight from the graph's sequence store, reverse steps complemented into
// a buffer the speller reuses, so spelling allocates nothing once its buffers have grown.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/alphabet.hpp"
#include "core/cancellation.hpp"
#include "io/graph.hpp"
#include "io/resolved_steps.hpp"
#include "io/steps.hpp"

namespace loomwise {

// One step as spelled: where its bases are, its orientation, and for steps read as text the
// segment's name as written (empty for resolved steps: see Speller::segment_name).
struct SpelledStep {
  std::string_view segment;
  Orientation orientation = Orientation::forward;
  RecordRef ref;
};

class Speller {
 public:
  // Longest piece of one step handed on at once, and the size of the chunks of spell_chunks().
  static constexpr std::uint64_t kPiece = 65536;

  // A speller that may view more bytes of the sequence store than it may keep resident gives the
  // store's pages back each time it has handed on that many (the store's resident limit).
  Speller(const Graph& graph, const Cancellation& cancellation)
      : graph_(graph), cancellation_(cancellation) {
    const Spool& spool = *graph.sequence_spool;
    const std::uint64_t limit = spool.resident_limit();
    if (limit != 0 && spool.size() > limit) release_every_ = limit;
  }

  // Calls on_piece(step, bases, offset, segment_length) for every piece of the record, in
  // reading order (`step` is a SpelledStep valid during the call, `bases` valid until the next
  // call); `offset` is the 0-based offset of bases[0] within the oriented step. Throws Cancelled
  // when the flag is found set (per record, per step, every 65,536 bases of a step), "malformed
  // indexed traversal" for stored steps that do not read back, the segment index's error for an
  // unknown segment, the spool's error (among them "spool is not sealed" for a graph still being
  // read), and "invalid nucleotide" for a reverse step over a base without complement.
  template <class OnPiece>
  void spell(const TraversalRecord& record, OnPiece&& on_piece) {
    check();
    // Viewed, not read: a copy of a long list would cost its whole size at once. The pages the
    // views touch are given back every kStepsResident steps, since the steps of a whole graph
    // are far larger than its segments.
    const std::string_view text = graph_.step_spool->view(record.steps);
    auto visit = [&](const SpelledStep& step) {
      check();
      if (++steps_viewed_ == kStepsResident) {
        graph_.step_spool->release_pages();
        steps_viewed_ = 0;
      }
      if (step.ref.length == 0) return;
      const std::string_view bases = oriented(step.orientation, step.ref);
      if (bases.size() <= kPiece) {
        on_piece(step, bases, std::uint64_t{0}, static_cast<std::uint64_t>(bases.size()));
        account(bases.size());
        return;
      }
      for (std::uint64_t offset = 0; offset < bases.size(); offset += kPiece) {
        check();
        const std::string_view piece = bases.substr(offset, kPiece);
        on_piece(step, piece, offset, static_cast<std::uint64_t>(bases.size()));
        account(piece.size());
      }
    };
    const bool read_back =
        record.resolved ? for_each_resolved_step(text,
                                                 [&](RecordRef ref, Orientation orientation) {
                                                   visit(SpelledStep{{}, orientation, ref});
                                                 })
                        : for_each_step(record.record_type, text, [&](const StepView& step) {
                            visit(SpelledStep{step.segment, step.orientation,
                                              graph_.segments.at(step.segment)});
                          });
    if (!read_back) throw std::runtime_error("malformed indexed traversal");
  }

  // The segment's name as its step wrote it; for resolved steps, the name its entry gives back,
  // found by going through the segment index (for a report, not for every step).
  std::string segment_name(const SpelledStep& step) const {
    return step.segment.empty() ? graph_.segments.name_of(step.ref) : std::string(step.segment);
  }

  // Calls sink(bases) with the record's bases gathered into chunks of kPiece bytes (the last one
  // shorter): one call per chunk, not per step, so that hashers, counters and comparisons see
  // whole buffers. Throws what spell() throws and what sink throws.
  template <class Sink>
  void spell_chunks(const TraversalRecord& record, Sink&& sink) {
    spell_chunks(record, sink,
                 [](const SpelledStep&, std::string_view, std::uint64_t, std::uint64_t) {});
  }

  // The same, and on_piece sees every piece as spell() hands it on, before the chunk holding it
  // is passed to sink: a caller that must know which step a chunk's base came from keeps what
  // it needs of them.
  template <class Sink, class OnPiece>
  void spell_chunks(const TraversalRecord& record, Sink&& sink, OnPiece&& on_piece) {
    if (chunk_.size() != kPiece) chunk_.resize(kPiece);
    std::size_t filled = 0;
    spell(record, [&](const SpelledStep& step, std::string_view bases, std::uint64_t offset,
                      std::uint64_t segment_length) {
      on_piece(step, bases, offset, segment_length);
      if (bases.size() < kPiece - filled) {  // the common case: a step that fits
        copy_short(chunk_.data() + filled, bases.data(), bases.size());
        filled += bases.size();
        return;
      }
      while (!bases.empty()) {
        const std::size_t take = std::min<std::size_t>(bases.size(), kPiece - filled);
        copy_short(chunk_.data() + filled, bases.data(), take);
        filled += take;
        bases.remove_prefix(take);
        if (filled == kPiece) {
          sink(std::string_view(chunk_.data(), filled));
          filled = 0;
        }
      }
    });
    if (filled != 0) sink(std::string_view(chunk_.data(), filled));
  }

  // The whole record appended to `out`.
  void spell_into(const TraversalRecord& record, std::string& out) {
    spell(record, [&out](const SpelledStep&, std::string_view bases, std::uint64_t, std::uint64_t) {
      out.append(bases);
    });
  }

 private:
  void check() const {
    if (cancellation_.cancelled()) throw Cancelled();
  }
  // Copies n bytes. Steps are mostly a few bases, for which a call to memcpy costs more than the
  // copy: up to 16 bytes take two overlapping moves of fixed size.
  static void copy_short(char* to, const char* from, std::size_t n) noexcept {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  // The step's bases as it reads them. Forward steps, most of them, are a view of the store
  // (the reader sealed it: no system call, no copy), inline since every step asks.
  std::string_view oriented(Orientation orientation, RecordRef ref) {
    const std::string_view stored = graph_.sequence_spool->view(ref);
    return orientation == Orientation::forward ? stored : reverse_complemented(stored);
  }
  std::string_view reverse_complemented(std::string_view stored);
  // Counts the bytes handed on and gives the store's pages back each time they reach the
  // limit; a segment longer than the limit is counted piece by piece, so that it never holds
  // more of them than the limit at once (its view stays valid: pages given back are read again
  // from the file when touched).
  void account(std::uint64_t bytes) noexcept {
    if (release_every_ == 0) return;
    handed_ += bytes;
    if (handed_ < release_every_) return;
    graph_.sequence_spool->release_pages();
    handed_ = 0;
  }

  const Graph& graph_;
  const Cancellation& cancellation_;
  std::uint64_t release_every_ = 0;  // 0: never
  std::uint64_t handed_ = 0;         // bytes handed on since the last release
  // Steps viewed since the step store's pages were last given back: at most 20 bytes each
  // looked up, a few more as text.
  static constexpr std::uint64_t kStepsResident = std::uint64_t{1} << 20;
  std::uint64_t steps_viewed_ = 0;
  std::string reversed_;  // its reverse complement, for reverse steps
  std::string chunk_;     // bases gathered by spell_chunks (kPiece bytes once used)
};

}  // namespace loomwise
