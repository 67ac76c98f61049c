/*
 * Splits a record's step check from the rest of its handling: the kept line outlives the reader's
 * move to the next one, and finish() collects the check and runs the saved rest.
 */
#include "io/deferred_steps.hpp"

#include <algorithm>

namespace loomwise {

DeferredSteps::DeferredSteps(const SegmentIndex& segments, std::uint64_t threads,
                             BatchedSpoolWriter& steps, const std::function<void()>* poll)
    : steps_(steps), poll_(poll) {
  constexpr std::uint64_t kMostWorkers = 31;
  // The caller counts as one thread: 0 or 1 gives no workers, 8 gives 7, 40 gives 31.
  checker_.emplace(segments, static_cast<unsigned>(std::min(
                                 std::max<std::uint64_t>(threads, 1) - 1, kMostWorkers)));
}

bool DeferredSteps::keep_line_for(std::size_t length) {
  if (!checker_->can_start(length) || line_.size() > kKeptLine) return false;
  kept_line_.clear();
  if (line_owner_ != nullptr) {
    kept_line_.swap(*line_owner_);  // the same bytes, at the same address
  } else {
    kept_line_.append(line_);
  }
  return true;
}

void DeferredSteps::finish(GfaDiagnostics& diagnostics) {
  // Emptied first, so pending() is already false if the check or the rest throws.
  Pending pending = std::move(*pending_);
  pending_.reset();
  const StepCheck check = checker_->finish(poll_);
  const std::uint64_t line = diagnostics.line;
  diagnostics.line = pending.line;
  pending.rest(check);
  diagnostics.line = line;
}

RecordRef DeferredSteps::store(std::string_view text, const StepCheck& check) {
  if (!check.resolved) return steps_.append(text);
  if (check.streamed) return steps_.end_stream();
  return steps_.append(checker_->resolved_bytes(resolved_));
}

void DeferredSteps::stop() {
  // The workers may still read the kept line, so they end first.
  checker_.reset();
  kept_line_ = LineBuffer();
}

}  // namespace loomwise
