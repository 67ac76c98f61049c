// Checks a traversal's step list against the segments known so far: its grammar, its number of
// steps, and whether one of its steps names a segment the index does not hold (yet).
//
// A long list is cut at step boundaries into pieces that the caller's thread and a few worker
// threads check at once; the pieces' answers combine into exactly the answer one pass over the
// whole list gives, whatever the number of threads. Short lists are checked on the caller's
// thread alone, since handing them over would cost more than it saves.
//
// A list whose every step names a known segment is also written as resolved steps (each step's
// place in the sequence store), piece by piece, each piece after the one before.
//
// A long list may also be checked while the caller goes on with other work: start() hands its
// pieces to the workers and returns; finish() helps with what is left and gives the answer
// check() would have given.
//
// The index is only read, and only while check() runs or between start() and finish(): the
// caller must not change it then. Since both return only when every piece is done, a caller
// that updates the index between two checks, on its own thread, needs nothing more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "io/graph.hpp"
#include "io/resolved_steps.hpp"
#include "io/segment_index.hpp"

namespace loomwise {

struct StepCheck {
  bool parsed = false;      // the list follows its record type's grammar
  std::uint64_t steps = 0;  // its steps; 0 when it does not parse
  bool unknown = false;     // a step names a segment the index does not hold
  // The steps were written to the caller's ResolvedSteps: the list parses, every step names a
  // known segment by the name that segment gives back, and memory sufficed.
  bool resolved = false;
};

class StepChecker {
 public:
  // Lists at least this long are shared out; each piece is at least half of it.
  static constexpr std::size_t kSharedLength = std::size_t{1} << 17;
  // A started list is cut into pieces of about this size (at least one per thread, at most
  // kMostPieces), so that workers that began alone and a caller that joins them late end
  // together.
  static constexpr std::size_t kStartedPiece = std::size_t{1} << 20;
  static constexpr std::size_t kMostPieces = 64;

  // Starts `workers` threads beside the caller's (none for 0). When the system refuses a
  // thread, the checker makes do with those it has.
  StepChecker(const SegmentIndex& segments, unsigned workers);
  ~StepChecker();
  StepChecker(const StepChecker&) = delete;
  StepChecker& operator=(const StepChecker&) = delete;

  // Does not throw. With `resolved`, writes the steps there (cleared first) when it can; what it
  // holds is meaningful only when the answer says `resolved`. A list shared out leaves only its
  // first piece's steps there, and the others in parts of the checker's own: write_resolved()
  // hands the whole list on without a copy of it.
  StepCheck check(RecordType type, std::string_view text,
                  ResolvedSteps* resolved = nullptr) noexcept;

  // Whether start() takes a list of `length` bytes: one long enough to share, with workers to
  // share it with.
  bool can_start(std::size_t length) const noexcept {
    return !threads_.empty() && length >= kSharedLength;
  }
  // Starts checking a list that can_start(); `text` and `resolved` must stay as they are until
  // finish(), and no other check may come in between. Does not throw.
  void start(RecordType type, std::string_view text, ResolvedSteps* resolved = nullptr) noexcept;
  // The answer for the list given to start(), once every piece of it is done; the calling thread
  // checks the pieces no worker has taken yet. Only after start().
  StepCheck finish() noexcept;

  // The parts after the first of the last list resolved (0 when it was checked in one piece).
  std::size_t later_parts() const noexcept { return later_parts_; }

  // Hands sink(std::string_view) the bytes of the last list resolved, `first` being the
  // ResolvedSteps given to check(): its own, then each later part written after the one before.
  template <class Sink>
  void write_resolved(const ResolvedSteps& first, Sink&& sink) const {
    sink(first.bytes());
    std::uint64_t end = first.end();
    for (std::size_t i = 1; i <= later_parts_; ++i) {
      const ResolvedSteps& part = piece_steps_[i].steps;
      part.write_after(end, sink);
      if (part.steps() != 0) end = part.end();
    }
  }

  // Threads that check pieces beside the caller's.
  std::size_t workers() const noexcept { return threads_.size(); }

 private:
  struct alignas(64) Piece {
    std::string_view text;
    ResolvedSteps* resolved;  // null when the caller wants none
    StepCheck outcome;
  };

  StepCheck check_piece(RecordType type, std::string_view text,
                        ResolvedSteps* resolved) const noexcept;
  // One pass over a piece, resolving its steps when kResolving (and `resolved` is then set).
  // Throws std::bad_alloc when the resolved steps outgrow memory.
  template <bool kResolving>
  StepCheck scan(RecordType type, std::string_view text, ResolvedSteps* resolved) const;
  // Cuts the list into `wanted` pieces (fewer when it has fewer steps) and wakes the workers.
  void share(RecordType type, std::string_view text, ResolvedSteps* resolved,
             std::size_t wanted) noexcept;
  // Checks pieces of the current list until none is left to take.
  void take_pieces();
  void work();

  const SegmentIndex& segments_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  // The job, set by check() under the mutex.
  RecordType type_ = RecordType::path;
  std::vector<Piece> pieces_;
  // One per piece, kept for their buffers; each on cache lines of its own, since every step a
  // thread checks writes its piece's.
  struct alignas(64) PieceSteps {
    ResolvedSteps steps;
  };
  std::vector<PieceSteps> piece_steps_;  // [0] unused: the first piece writes the caller's
  std::size_t later_parts_ = 0;
  bool resolving_ = false;      // the shared list's steps are being resolved
  std::size_t next_ = 0;        // the next piece to take
  std::size_t unfinished_ = 0;  // pieces not checked yet
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace loomwise
