// Bounds the sequence bytes that an audit's threads hold at once. A thread asks for a permit of
// some bytes, blocks while the budget has no room, and returns the bytes by destroying the
// permit. The budget counts what callers declare; it does not measure allocations.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/cancellation.hpp"

namespace loomwise {

struct MemoryTelemetry {
  std::uint64_t limit_bytes = 0;
  std::uint64_t peak_tracked_bytes = 0;
  std::uint64_t oversized_contigs = 0;
};

// Bytes granted by a MemoryBudget, returned when the permit is destroyed or assigned over.
// Move-only; a moved-from permit holds nothing and returns nothing.
class MemoryPermit {
 public:
  // The state of one budget, shared by the budget and every permit it granted, so a permit may
  // outlive the budget object that granted it.
  struct Inner {
    explicit Inner(std::uint64_t limit) : limit(limit) {}
    const std::uint64_t limit;
    std::uint64_t tracked = 0;         // granted and not yet returned
    std::uint64_t peak = 0;            // highest value of `tracked`
    std::uint64_t oversized = 0;       // grants larger than `limit`
    std::mutex mutex;                  // guards the counters above
    std::condition_variable released;  // notified (all waiters) whenever bytes are returned
  };

  MemoryPermit() = default;  // an empty permit, holding nothing
  // Takes over `bytes` that the caller has already added to `inner->tracked`.
  MemoryPermit(std::shared_ptr<Inner> inner, std::uint64_t bytes) noexcept;
  MemoryPermit(MemoryPermit&& other) noexcept;
  // Takes over `other`'s bytes, then returns the bytes this permit held before.
  MemoryPermit& operator=(MemoryPermit&& other) noexcept;
  MemoryPermit(const MemoryPermit&) = delete;
  MemoryPermit& operator=(const MemoryPermit&) = delete;
  ~MemoryPermit();

  std::uint64_t bytes() const noexcept { return bytes_; }

 private:
  static void release(const std::shared_ptr<Inner>& inner, std::uint64_t bytes) noexcept;
  std::shared_ptr<Inner> inner_;
  std::uint64_t bytes_ = 0;
};

// Copies share one state. Admission is not first come, first served: whichever waiter first
// finds room after a return is granted.
class MemoryBudget {
 public:
  // A limit of 0 is allowed: every grant of one byte or more then counts as oversized.
  explicit MemoryBudget(std::uint64_t limit);

  // Blocks while other grants are held and `bytes` do not fit beside them, then grants them. A
  // request larger than the whole limit is granted alone, as soon as nothing else is held:
  // refusing it would make a single long contig unauditable. Each wait lasts at most kWaitSlice
  // on the steady clock; before each wait `poll` (if set) is called with no lock held.
  // Throws Cancelled when the flag is set, also when the bytes would fit at once; lets the
  // `poll`'s exceptions pass out unchanged; std::system_error when the mutex cannot be
  // locked. No bytes are added when it throws.
  MemoryPermit acquire(std::uint64_t bytes, const Cancellation& cancellation,
                       const std::function<void()>& poll);
  // No permit, without waiting, when `bytes` exceed the limit; otherwise acquire() without a
  // `poll`, with its exceptions. `admit_anyway`, when set, is asked after each wait (with the
  // budget's lock held: it must take no lock) and grants the bytes at once, beyond the limit,
  // when it returns true: the caller's way out when it knows that nobody else can return bytes
  // before it has gone on.
  std::optional<MemoryPermit> acquire_within_limit(
      std::uint64_t bytes, const Cancellation& cancellation,
      const std::function<bool()>& admit_anyway = std::function<bool()>());

  // Throws std::system_error when the mutex cannot be locked.
  MemoryTelemetry telemetry() const;

 private:
  MemoryPermit acquire(std::uint64_t bytes, const Cancellation& cancellation,
                       const std::function<void()>& poll,
                       const std::function<bool()>& admit_anyway);

  std::shared_ptr<MemoryPermit::Inner> inner_;
};

}  // namespace loomwise
