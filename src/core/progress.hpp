// How far a run has come, stage by stage. The threads that do a stage's work add to its
// counters; the caller's thread reads them whenever it likes (to draw a progress bar from its
// poll, say), without a lock, and sees values at most a moment old. Nothing in the engine
// reads them back: they only tell.
#pragma once

#include <atomic>
#include <cstdint>

namespace loomwise {

struct StageProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};  // 0 while unknown, or when it cannot be known (a pipe)
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};

  void start(std::uint64_t expected) noexcept {
    total.store(expected, std::memory_order_relaxed);
    started.store(true, std::memory_order_release);
  }
  void finish() noexcept { finished.store(true, std::memory_order_release); }
};

struct Progress {
  StageProgress sources;  // bytes read from the source files (compressed, if they are), first pass
  StageProgress graph;    // bytes read from the graph file
  StageProgress audit;    // source bases compared
};

}  // namespace loomwise
