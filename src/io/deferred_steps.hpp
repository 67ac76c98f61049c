// The step lists of P and W records, checked against the segments known so far and stored.
//
// A list long enough to share with the checker's workers is checked while the reader gathers
// the next line: the rest of its record's handling waits until that line is complete and runs
// before it is handled (finish()), so the graph, the stores and the diagnostics come out
// exactly as when each record is handled at once. The line's bytes are kept meanwhile (moved
// when the reader gathered them, copied when they lie in its block), one line at a time, and
// only for lines up to kKeptLine: a longer one is checked at once, so that no more than one
// such line is held beside the one being read.
//
// A long list's looked-up steps go to the step store piece by piece while it is checked;
// nothing else may be stored until its record's rest has run.
//
// The segment index must not change while a check is pending: the reader changes it only on
// its own thread, between finish() and the next check().
//
// check() and finish() throw what the checker throws (the caller's poll, the spool's
// TempStoreError, std::bad_alloc) and what the record's rest throws; the others throw only
// std::bad_alloc, store() also TempStoreError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "io/batched_spool_writer.hpp"
#include "io/gfa_diagnostics.hpp"
#include "io/graph.hpp"
#include "io/line_buffer.hpp"
#include "io/resolved_steps.hpp"
#include "io/segment_index.hpp"
#include "io/step_check.hpp"

namespace loomwise {

class DeferredSteps {
 public:
  static constexpr std::size_t kKeptLine = std::size_t{64} << 20;

  // Checks with `threads` threads in all, the caller's included. `poll` (may be null) is the
  // caller's, called while checks run; it must outlive this.
  DeferredSteps(const SegmentIndex& segments, std::uint64_t threads, BatchedSpoolWriter& steps,
                const std::function<void()>* poll);

  // The line being handled, and the buffer that holds it when the reader gathered it there
  // (else null).
  void set_line(std::string_view line, LineBuffer* owner) noexcept {
    line_ = line;
    line_owner_ = owner;
  }

  // Keeps the line being handled when a step list of `length` bytes will be checked later;
  // views into the line must then be rebase()d onto the kept bytes.
  bool keep_line_for(std::size_t length);
  std::string_view rebase(std::string_view view) const noexcept {
    return std::string_view(kept_line_.data() + (view.data() - line_.data()), view.size());
  }

  // Runs rest(check) with the check of `steps`: at once, or, when `later`, in finish(), with
  // the diagnostics' line set to the record's.
  template <class Rest>
  void check(RecordType type, std::string_view steps, bool later, const GfaDiagnostics& diagnostics,
             Rest&& rest) {
    if (StepChecker::streams(steps.size())) steps_.begin_stream();
    if (later) {
      checker_->start(type, steps, &resolved_, &step_sink_);
      pending_.emplace(Pending{diagnostics.line, std::forward<Rest>(rest)});
    } else {
      rest(checker_->check(type, steps, &resolved_, &step_sink_, poll_));
    }
  }

  bool pending() const noexcept { return pending_.has_value(); }
  // The rest of the record whose steps are being checked, its diagnostics reporting its line.
  void finish(GfaDiagnostics& diagnostics);

  // The steps as the audit reads them: resolved when the check could resolve them, else as
  // written (the forms that name a segment not known yet, or do not parse, or were not
  // checked). A streamed list that did not resolve leaves the steps of its first pieces in the
  // store, unreferenced.
  RecordRef store(std::string_view text, const StepCheck& check);

  // After the last line: the workers end and the kept line is let go.
  void stop();

 private:
  struct Pending {
    std::uint64_t line;
    std::function<void(const StepCheck&)> rest;
  };

  BatchedSpoolWriter& steps_;
  const std::function<void()>* const poll_;
  ResolvedSteps resolved_;  // the steps of the list being read, when the check resolved them
  // Where the checker hands a long list's looked-up steps, from whichever thread.
  const StepChecker::Sink step_sink_ = [this](std::string_view bytes) { steps_.stream(bytes); };
  std::string_view line_;
  LineBuffer* line_owner_ = nullptr;
  // Before the checker, whose workers may still read the bytes when it stops.
  LineBuffer kept_line_;
  std::optional<Pending> pending_;
  std::optional<StepChecker> checker_;
};

}  // namespace loomwise
