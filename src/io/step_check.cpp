#include "io/step_check.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "core/cancellation.hpp"

#include "io/steps.hpp"

namespace loomwise {
namespace {

// Where a piece that starts at `from` may end, at or after `at`: before a walk's next step mark,
// or at a path's next comma (which then belongs to neither piece). npos when there is none.
std::size_t cut_after(RecordType type, std::string_view text, std::size_t at) noexcept {
  if (type == RecordType::path) return text.find(',', at);
  return text.find_first_of("><", at);
}

}  // namespace

StepChecker::StepChecker(const SegmentIndex& segments, unsigned workers) : segments_(segments) {
  threads_.reserve(workers);
  slots_.resize(kWindowPerThread);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      slots_.resize(slots_.size() + kWindowPerThread);
      threads_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      break;  // fewer workers; the caller's thread checks what they would have
    }
  }
}

StepChecker::~StepChecker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  change_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

StepCheck StepChecker::check_piece(RecordType type, std::string_view text,
                                   ResolvedSteps* resolved) const noexcept {
  if (resolved != nullptr) {
    try {
      return scan<true>(type, text, resolved);
    } catch (const std::bad_alloc&) {
      // The list is kept as text, which needs no more memory; checked again without resolving.
    }
  }
  return scan<false>(type, text, nullptr);
}

// The per-step work (grammar, name, look-up, encoding) is inlined into one loop: as calls,
// their arguments and results would go through memory at every step.
template <bool kResolving>
StepCheck StepChecker::scan(RecordType type, std::string_view text, ResolvedSteps* resolved) const {
  StepCheck outcome;
  const SegmentIndex& segments = segments_;
  std::uint64_t steps = 0;
  bool unknown = false;
  bool resolving = kResolving;
  if (kResolving) resolved->clear();
  // `number` is the name's value when it is a plain number (see kMostNumberedDigits), else 0.
  const auto visit = [&](StepView step, std::uint64_t number) __attribute__((always_inline)) {
    ++steps;
    if (unknown) return;
    if (kResolving && resolving) {
      RecordRef ref;
      if (!(number != 0 ? segments.find_number(number, ref) : segments.find(step.segment, ref))) {
        unknown = true;
      } else if (!SegmentIndex::canonical(step.segment)) {
        resolving = false;
      } else {
        resolved->add(ref, step.orientation);
      }
      return;
    }
    unknown = !segments.contains(step.segment);
  };
  outcome.parsed = type == RecordType::path ? for_each_numbered_path_step(text, visit)
                                            : for_each_numbered_walk_step(text, visit);
  outcome.steps = outcome.parsed ? steps : 0;
  outcome.unknown = unknown;
  outcome.resolved = resolving && outcome.parsed && !unknown;
  return outcome;
}

StepCheck StepChecker::check(RecordType type, std::string_view text, ResolvedSteps* resolved,
                             const Sink* sink, const Poll* poll) {
  if (streams(text.size())) {
    share(type, text, resolved != nullptr, sink, kStreamedPiece, SIZE_MAX);
  } else if (can_start(text.size())) {
    const std::size_t wanted =
        std::min({kMostPieces, threads_.size() + 1, text.size() / (kSharedLength / 2)});
    share(type, text, resolved != nullptr, nullptr, text.size() / wanted, wanted);
  } else {
    in_held_ = false;
    return check_piece(type, text, resolved);
  }
  return finish(poll);
}

void StepChecker::start(RecordType type, std::string_view text, ResolvedSteps* resolved,
                        const Sink* sink) noexcept {
  if (streams(text.size())) {
    share(type, text, resolved != nullptr, sink, kStreamedPiece, SIZE_MAX);
    return;
  }
  const std::size_t threads = threads_.size() + 1;
  const std::size_t wanted = std::min({kMostPieces, text.size() / (kSharedLength / 2),
                                       std::max(threads, text.size() / kStartedPiece)});
  share(type, text, resolved != nullptr, nullptr, text.size() / wanted, wanted);
}

void StepChecker::share(RecordType type, std::string_view text, bool resolving, const Sink* sink,
                        std::size_t piece, std::size_t most_pieces) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = type;
    text_ = text;
    sink_ = resolving ? sink : nullptr;
    piece_ = std::max<std::size_t>(piece, 1);
    most_pieces_ = std::max<std::size_t>(most_pieces, 1);
    cut_ = 0;
    cut_all_ = false;
    taken_ = 0;
    in_flight_ = 0;
    handed_ = 0;
    handing_ = false;
    resolving_ = resolving;
    resolved_end_ = 0;
    held_.clear();
    in_held_ = resolving && sink_ == nullptr;
    outcome_ = StepCheck{true, 0, false, resolving, sink_ != nullptr};
    sink_error_ = nullptr;
    abandoned_ = false;
    ++generation_;
  }
  start_.notify_all();
}

StepCheck StepChecker::finish(const Poll* poll) {
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    // Once at least, even when the workers have done every piece.
    if (poll != nullptr) {
      lock.unlock();
      (*poll)();
      lock.lock();
    }
    take_pieces(lock, poll, true);
  } catch (...) {
    abandon(lock);
    throw;
  }
  if (sink_error_) std::rethrow_exception(std::exchange(sink_error_, nullptr));
  StepCheck outcome = outcome_;
  if (!outcome.parsed) outcome.steps = 0;
  return outcome;
}

std::string_view StepChecker::resolved_bytes(const ResolvedSteps& resolved) const noexcept {
  return in_held_ ? std::string_view(held_) : resolved.bytes();
}

void StepChecker::take_pieces(std::unique_lock<std::mutex>& lock, const Poll* poll,
                              bool until_done) {
  while (!stopping_ && !abandoned_) {
    if (!cut_all_ && taken_ - handed_ < slots_.size()) {
      // The next piece: a walk splits before a step mark, a path at a comma; either way each
      // step lies wholly in one piece, and the whole list parses exactly when every piece does.
      Slot& slot = slots_[taken_ % slots_.size()];
      const std::size_t from = cut_;
      const std::size_t cut = ++taken_ == most_pieces_
                                  ? std::string_view::npos
                                  : cut_after(type_, text_, std::max(from + 1, from + piece_));
      if (cut == std::string_view::npos) {
        slot.text = text_.substr(from);
        cut_all_ = true;
      } else {
        slot.text = text_.substr(from, cut - from);
        cut_ = type_ == RecordType::path ? cut + 1 : cut;
      }
      slot.done = false;
      ++in_flight_;
      const RecordType type = type_;
      const bool resolving = resolving_;
      lock.unlock();
      slot.outcome = check_piece(type, slot.text, resolving ? &slot.steps : nullptr);
      lock.lock();
      slot.done = true;
      --in_flight_;
      hand_on(lock);
      if (poll != nullptr) {
        lock.unlock();
        (*poll)();
        lock.lock();
      }
      continue;
    }
    // Nothing to take now: the list is cut to its end, or its pieces wait to be handed on.
    if (!until_done && cut_all_) return;
    if (until_done && list_done()) return;
    if (poll == nullptr) {
      change_.wait(lock);
    } else if (change_.wait_for(lock, kWaitSlice) == std::cv_status::timeout) {
      lock.unlock();
      (*poll)();
      lock.lock();
    }
  }
}

void StepChecker::hand_on(std::unique_lock<std::mutex>& lock) {
  if (handing_) return;  // that thread hands this piece on too, once it is done with its own
  handing_ = true;
  while (handed_ < taken_ && slots_[handed_ % slots_.size()].done) {
    Slot& slot = slots_[handed_ % slots_.size()];
    const StepCheck& piece = slot.outcome;
    outcome_.parsed = outcome_.parsed && piece.parsed;
    outcome_.steps += piece.steps;
    outcome_.unknown = outcome_.unknown || piece.unknown;
    if (!piece.resolved) resolving_ = false;
    if (resolving_ && !abandoned_ && !stopping_) {
      std::exception_ptr error;
      bool held = true;
      lock.unlock();
      try {
        if (sink_ != nullptr) {
          slot.steps.write_after(resolved_end_, *sink_);
        } else {
          slot.steps.write_after(resolved_end_,
                                 [this](std::string_view bytes) { held_.append(bytes); });
        }
      } catch (const std::bad_alloc&) {
        if (sink_ != nullptr) error = std::current_exception();
        held = false;  // the list is kept as text, which needs no more memory
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) sink_error_ = error;
      if (error || !held) {
        resolving_ = false;
      } else if (slot.steps.steps() != 0) {
        resolved_end_ = slot.steps.end();
      }
    }
    if (!resolving_) outcome_.resolved = false;
    ++handed_;
  }
  handing_ = false;
  change_.notify_all();
}

void StepChecker::abandon(std::unique_lock<std::mutex>& lock) noexcept {
  if (!lock.owns_lock()) lock.lock();
  abandoned_ = true;
  change_.notify_all();  // workers waiting for room take nothing more
  change_.wait(lock, [this] { return in_flight_ == 0 && !handing_; });
}

void StepChecker::work() {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    take_pieces(lock, nullptr, false);
  }
}

}  // namespace loomwise
