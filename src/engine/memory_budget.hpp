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

#include "engine/cancellation.hpp"

namespace loomwise {

struct MemoryTelemetry {
  std::uint64_t limit_bytes = 0;
  std::uint64_t peak_tracked_bytes = 0;
  std::uint64_t oversized_contigs = 0;
};

class MemoryPermit {
 public:
  // The state of one budget, shared by the budget and every permit it granted.
  struct Inner {
    explicit Inner(std::uint64_t limit) : limit(limit) {}
    const std::uint64_t limit;
    std::uint64_t tracked = 0;
    std::uint64_t peak = 0;
    std::uint64_t oversized = 0;
    std::mutex mutex;
    std::condition_variable released;
  };

  MemoryPermit() = default;  // an empty permit, holding nothing
  MemoryPermit(std::shared_ptr<Inner> inner, std::uint64_t bytes) noexcept;
  MemoryPermit(MemoryPermit&& other) noexcept;
  MemoryPermit& operator=(MemoryPermit&& other) noexcept;
  MemoryPermit(const MemoryPermit&) = delete;
  MemoryPermit& operator=(const MemoryPermit&) = delete;
  ~MemoryPermit();

  std::uint64_t bytes() const noexcept { return bytes_; }

 private:
  void release() noexcept;
  std::shared_ptr<Inner> inner_;
  std::uint64_t bytes_ = 0;
};

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit);

  // Blocks until `bytes` fit beside what is held, then grants them. A request larger than the
  // whole limit is granted alone, once nothing else is held: refusing it would make a single
  // long contig unauditable. Each wait lasts at most 25 ms, after which `callback` (if set) is
  // called with no lock held; its exceptions pass out unchanged. Throws Cancelled when the
  // flag is set, also when the bytes would fit at once.
  MemoryPermit acquire(std::uint64_t bytes, const Cancellation& cancellation,
                       const std::function<void()>& callback);
  // No permit, without waiting, when `bytes` exceed the limit; otherwise acquire() without a
  // callback.
  std::optional<MemoryPermit> acquire_within_limit(std::uint64_t bytes,
                                                   const Cancellation& cancellation);

  MemoryTelemetry telemetry() const;

 private:
  std::shared_ptr<MemoryPermit::Inner> inner_;
};

}  // namespace loomwise
