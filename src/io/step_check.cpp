#include "io/step_check.hpp"

#include <algorithm>
#include <new>
#include <system_error>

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
  // Cutting a list never allocates: noexcept members cannot report a failure.
  pieces_.reserve(kMostPieces);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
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
StepCheck StepChecker::scan(RecordType type, std::string_view text,
                            ResolvedSteps* resolved) const {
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

StepCheck StepChecker::check(RecordType type, std::string_view text,
                             ResolvedSteps* resolved) noexcept {
  later_parts_ = 0;
  if (!can_start(text.size())) return check_piece(type, text, resolved);
  share(type, text, resolved,
        std::min({kMostPieces, threads_.size() + 1, text.size() / (kSharedLength / 2)}));
  return finish();
}

void StepChecker::start(RecordType type, std::string_view text,
                        ResolvedSteps* resolved) noexcept {
  later_parts_ = 0;
  const std::size_t threads = threads_.size() + 1;
  share(type, text, resolved,
        std::min({kMostPieces, text.size() / (kSharedLength / 2),
                  std::max(threads, text.size() / kStartedPiece)}));
}

void StepChecker::share(RecordType type, std::string_view text, ResolvedSteps* resolved,
                        std::size_t wanted) noexcept {
  // A walk splits before a step mark, a path at a comma: either way each step lies wholly in one
  // piece, and the whole list parses exactly when every piece does.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.clear();
    if (resolved != nullptr && piece_steps_.size() < wanted) {
      try {
        piece_steps_.resize(wanted);
      } catch (const std::bad_alloc&) {
        resolved = nullptr;  // the list is kept as text
      }
    }
    auto steps_of = [&](std::size_t i) {
      if (resolved == nullptr) return static_cast<ResolvedSteps*>(nullptr);
      return i == 0 ? resolved : &piece_steps_[i].steps;
    };
    std::size_t from = 0;
    for (std::size_t i = 1; i < wanted; ++i) {
      const std::size_t target = std::max(from + 1, text.size() / wanted * i);
      const std::size_t cut = cut_after(type, text, target);
      if (cut == std::string_view::npos) break;
      pieces_.push_back(Piece{text.substr(from, cut - from), steps_of(pieces_.size()), {}});
      from = type == RecordType::path ? cut + 1 : cut;
    }
    pieces_.push_back(Piece{text.substr(from), steps_of(pieces_.size()), {}});
    type_ = type;
    resolving_ = resolved != nullptr;
    next_ = 0;
    unfinished_ = pieces_.size();
    ++generation_;
  }
  start_.notify_all();
}

StepCheck StepChecker::finish() noexcept {
  take_pieces();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return unfinished_ == 0; });
  StepCheck outcome{true, 0, false, resolving_};
  for (const Piece& piece : pieces_) {
    outcome.parsed = outcome.parsed && piece.outcome.parsed;
    outcome.steps += piece.outcome.steps;
    outcome.unknown = outcome.unknown || piece.outcome.unknown;
    outcome.resolved = outcome.resolved && piece.outcome.resolved;
  }
  if (!outcome.parsed) outcome.steps = 0;
  if (outcome.resolved) later_parts_ = pieces_.size() - 1;
  return outcome;
}

void StepChecker::take_pieces() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A checker being destroyed leaves the rest of a started list unchecked.
  while (!stopping_ && next_ < pieces_.size()) {
    Piece& piece = pieces_[next_++];
    const RecordType type = type_;
    lock.unlock();
    piece.outcome = check_piece(type, piece.text, piece.resolved);
    lock.lock();
    if (--unfinished_ == 0) done_.notify_one();
  }
}

void StepChecker::work() {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    lock.unlock();
    take_pieces();
    lock.lock();
  }
}

}  // namespace loomwise
