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
// A list of kStreamedLength bytes or more is cut into pieces of about kStreamedPiece, and its
// looked-up steps are handed to the caller's sink piece after piece, in order, as soon as a
// piece and those before it are done; a piece is not taken while kWindowPerThread pieces per
// thread wait to be handed on. What such a list costs beyond its text is thus a few pieces'
// steps, however long the list. Pieces are cut the same way whatever the number of threads, so
// what the sink gets does not depend on it either, also when the list turns out not to resolve
// (the sink has then had the steps of the pieces before the first that did not).
//
// A long list may also be checked while the caller goes on with other work: start() hands its
// pieces to the workers and returns; finish() helps with what is left and gives the answer
// check() would have given. Both call the caller's poll once, then between the pieces they check
// and while they wait, and end cleanly when it throws.
//
// The index is only read, and only while check() runs or between start() and finish(): the
// caller must not change it then. Since both return only when every piece is done, a caller
// that updates the index between two checks, on its own thread, needs nothing more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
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
  // The steps were looked up: the list parses, every step names a known segment by the name
  // that segment gives back, and memory sufficed. They are then in the sink when `streamed`,
  // else in StepChecker::resolved_bytes().
  bool resolved = false;
  bool streamed = false;  // the list was long enough for its steps to go to the sink
};

class StepChecker {
 public:
  // Takes each piece of looked-up steps, in order; may throw, which ends the handing on (the
  // check goes on, and finish() or check() throws it at the end).
  using Sink = std::function<void(std::string_view)>;
  using Poll = std::function<void()>;

  // Lists at least this long are shared out; each piece is at least half of it.
  static constexpr std::size_t kSharedLength = std::size_t{1} << 17;
  // A started list shorter than kStreamedLength is cut into pieces of about this size (at least
  // one per thread, at most kMostPieces), so that workers that began alone and a caller that
  // joins them late end together.
  static constexpr std::size_t kStartedPiece = std::size_t{1} << 20;
  static constexpr std::size_t kMostPieces = 64;
  // Lists at least this long hand their steps to the sink, in pieces of about kStreamedPiece.
  static constexpr std::size_t kStreamedLength = std::size_t{1} << 20;
  static constexpr std::size_t kStreamedPiece = std::size_t{1} << 20;
  static constexpr std::size_t kWindowPerThread = 2;

  // Starts `workers` threads beside the caller's (none for 0). When the system refuses a
  // thread or memory for its pieces, the checker makes do with those it has. Throws
  // std::bad_alloc when not even the caller's pieces fit in memory.
  StepChecker(const SegmentIndex& segments, unsigned workers);
  ~StepChecker();
  StepChecker(const StepChecker&) = delete;
  StepChecker& operator=(const StepChecker&) = delete;

  // Whether a list of `length` bytes hands its steps to the sink.
  static bool streams(std::size_t length) noexcept { return length >= kStreamedLength; }

  // With `resolved` (and, for a list that streams(), `sink`), looks the steps up when it can; a
  // list checked in one piece writes them to `resolved` (cleared first), other short lists to
  // the checker's own buffer, and long ones to the sink. Throws what the sink or `poll` threw,
  // after every piece taken is done; with neither, it does not throw.
  StepCheck check(RecordType type, std::string_view text, ResolvedSteps* resolved = nullptr,
                  const Sink* sink = nullptr, const Poll* poll = nullptr);

  // Whether start() takes a list of `length` bytes: one long enough to share, with workers to
  // share it with.
  bool can_start(std::size_t length) const noexcept {
    return !threads_.empty() && length >= kSharedLength;
  }
  // Starts checking a list that can_start(); `text`, `resolved` and `sink` must stay as they are
  // until finish(), and no other check may come in between. Does not throw. The workers may
  // call the sink meanwhile.
  void start(RecordType type, std::string_view text, ResolvedSteps* resolved = nullptr,
             const Sink* sink = nullptr) noexcept;
  // The answer for the list given to start(), once every piece of it is done; the calling thread
  // checks the pieces no worker has taken yet. Only after start(). Throws as check() does.
  StepCheck finish(const Poll* poll = nullptr);

  // The looked-up steps of the last list checked, when it was resolved and not streamed:
  // `resolved` (the one given to check() or start()) for a list checked in one piece, else
  // the checker's own buffer. Valid until the next check.
  std::string_view resolved_bytes(const ResolvedSteps& resolved) const noexcept;

  // Threads that check pieces beside the caller's.
  std::size_t workers() const noexcept { return threads_.size(); }

 private:
  // A piece being checked or waiting to be handed on; piece k of a list uses slot k % slots.
  struct alignas(64) Slot {
    std::string_view text;
    ResolvedSteps steps;
    StepCheck outcome;
    bool done = false;
  };

  StepCheck check_piece(RecordType type, std::string_view text,
                        ResolvedSteps* resolved) const noexcept;
  // One pass over a piece, resolving its steps when kResolving (and `resolved` is then set).
  // Throws std::bad_alloc when the resolved steps outgrow memory.
  template <bool kResolving>
  StepCheck scan(RecordType type, std::string_view text, ResolvedSteps* resolved) const;
  // Sets up the list's job, cut into pieces of `piece` bytes (at most `most_pieces` of them;
  // the last takes the rest), and wakes the workers.
  void share(RecordType type, std::string_view text, bool resolving, const Sink* sink,
             std::size_t piece, std::size_t most_pieces) noexcept;
  // Checks pieces of the current list until none is left to take, or with `until_done` (the
  // caller's thread) until the list is done, polling between pieces and while it waits when
  // `poll` is set. Called and returns with `lock` held, unless `poll` throws.
  void take_pieces(std::unique_lock<std::mutex>& lock, const Poll* poll, bool until_done);
  // Hands on the pieces that are done, in order, while this thread is the one to do it.
  void hand_on(std::unique_lock<std::mutex>& lock);
  // The caller's thread, when its poll threw: no more pieces are taken or handed on, and the
  // ones taken are waited for.
  void abandon(std::unique_lock<std::mutex>& lock) noexcept;
  bool list_done() const noexcept { return cut_all_ && handed_ == taken_; }
  void work();

  const SegmentIndex& segments_;
  std::vector<std::thread> threads_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable start_;   // a list is shared out, or the checker stops
  std::condition_variable change_;  // a piece was handed on, or the list ended
  // The job, set by share() under the mutex; everything below is guarded by it, but for the
  // slots' contents, which the thread that took a piece writes without it.
  RecordType type_ = RecordType::path;
  std::string_view text_;
  const Sink* sink_ = nullptr;
  std::size_t piece_ = 0;
  std::size_t most_pieces_ = 0;
  std::size_t cut_ = 0;  // where the next piece starts
  bool cut_all_ = false;
  std::uint64_t taken_ = 0;         // pieces taken so far
  std::uint64_t in_flight_ = 0;     // pieces taken and not done yet
  std::uint64_t handed_ = 0;        // pieces handed on (and their answers added) so far
  bool handing_ = false;            // a thread is handing pieces on
  bool resolving_ = false;          // the list's steps are being looked up, and none failed so far
  std::uint64_t resolved_end_ = 0;  // where the last step handed on ends in the sequence store
  std::string held_;                // a short list's steps, when not in the caller's buffer
  bool in_held_ = false;            // the last list's steps went to held_
  StepCheck outcome_;
  std::exception_ptr sink_error_;
  bool abandoned_ = false;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};
}  // namespace loomwise
