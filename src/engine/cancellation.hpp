// The flag by which one thread of an audit tells all the others to stop, and the exception that
// every long loop throws when it finds the flag set.
#pragma once

#include <atomic>
#include <stdexcept>

namespace loomwise {

struct Cancellation {
  // Set at most once per audit and never cleared; read without a lock at each loop's own
  // checkpoints, so readers see it eventually, not at once.
  std::atomic<bool> flag{false};

  bool cancelled() const noexcept { return flag.load(std::memory_order_relaxed); }
  void cancel() noexcept { flag.store(true, std::memory_order_relaxed); }
};

class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("audit cancelled") {}
};

}  // namespace loomwise
