// The flag by which one thread of an audit tells all the others to stop, and the exception that
// every long loop throws when it finds the flag set.
#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace loomwise {

struct Cancellation {
  // Set at most once per audit and never cleared; read without a lock at each loop's own
  // checkpoints, so readers see it eventually, not at once.
  std::atomic<bool> flag{false};

  bool cancelled() const noexcept { return flag.load(std::memory_order_relaxed); }
  void cancel() noexcept { flag.store(true, std::memory_order_relaxed); }
};

// The longest that any wait of an audit lasts before it looks at the flag again and lets the
// caller's poll run: short enough that an interrupt feels immediate, long enough to cost nothing.
inline constexpr std::chrono::milliseconds kWaitSlice{25};

class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("audit cancelled") {}
};

}  // namespace loomwise
