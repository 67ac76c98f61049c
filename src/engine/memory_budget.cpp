#include "engine/memory_budget.hpp"

#include <chrono>
#include <utility>

namespace loomwise {
namespace {

// Written so that no sum can overflow, whatever the sizes.
bool fits(const MemoryPermit::Inner& inner, std::uint64_t bytes) {
  return bytes <= inner.limit && inner.tracked <= inner.limit - bytes;
}

}  // namespace

MemoryPermit::MemoryPermit(std::shared_ptr<Inner> inner, std::uint64_t bytes) noexcept
    : inner_(std::move(inner)), bytes_(bytes) {}

MemoryPermit::MemoryPermit(MemoryPermit&& other) noexcept
    : inner_(std::move(other.inner_)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryPermit& MemoryPermit::operator=(MemoryPermit&& other) noexcept {
  if (this == &other) return *this;
  std::shared_ptr<Inner> old_inner = std::move(inner_);
  const std::uint64_t old_bytes = bytes_;
  inner_ = std::move(other.inner_);
  bytes_ = std::exchange(other.bytes_, 0);
  release(old_inner, old_bytes);
  return *this;
}

MemoryPermit::~MemoryPermit() { release(inner_, bytes_); }

void MemoryPermit::release(const std::shared_ptr<Inner>& inner, std::uint64_t bytes) noexcept {
  if (!inner) return;
  {
    std::lock_guard<std::mutex> lock(inner->mutex);
    inner->tracked -= bytes;
  }
  // Every waiter: one return may make room for several requests.
  inner->released.notify_all();
}

MemoryBudget::MemoryBudget(std::uint64_t limit)
    : inner_(std::make_shared<MemoryPermit::Inner>(limit)) {}

MemoryPermit MemoryBudget::acquire(std::uint64_t bytes, const Cancellation& cancellation,
                                   const std::function<void()>& poll) {
  return acquire(bytes, cancellation, poll, std::function<bool()>());
}

MemoryPermit MemoryBudget::acquire(std::uint64_t bytes, const Cancellation& cancellation,
                                   const std::function<void()>& poll,
                                   const std::function<bool()>& admit_anyway) {
  MemoryPermit::Inner& inner = *inner_;
  std::unique_lock<std::mutex> lock(inner.mutex);
  // Nothing held means the request is granted, even one larger than the whole limit.
  if (inner.tracked != 0) {
    for (;;) {
      if (fits(inner, bytes)) break;
      if (cancellation.cancelled()) throw Cancelled();
      if (poll) {
        // The poll may take long or throw (an interrupt); it must never block a release.
        lock.unlock();
        poll();
        lock.lock();
      }
      // The predicate also covers bytes returned while the poll ran, whose notification
      // came before this wait began.
      inner.released.wait_for(lock, kWaitSlice, [&] {
        return inner.tracked == 0 || fits(inner, bytes) || cancellation.cancelled();
      });
      if (inner.tracked == 0) break;
      if (admit_anyway && !fits(inner, bytes) && admit_anyway()) break;
    }
  }
  if (cancellation.cancelled()) throw Cancelled();
  inner.tracked += bytes;
  if (inner.tracked > inner.peak) inner.peak = inner.tracked;
  if (bytes > inner.limit) ++inner.oversized;
  return MemoryPermit(inner_, bytes);
}

std::optional<MemoryPermit> MemoryBudget::acquire_within_limit(
    std::uint64_t bytes, const Cancellation& cancellation,
    const std::function<bool()>& admit_anyway) {
  if (inner_->limit < bytes) return std::nullopt;
  return acquire(bytes, cancellation, std::function<void()>(), admit_anyway);
}

MemoryTelemetry MemoryBudget::telemetry() const {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  return MemoryTelemetry{inner_->limit, inner_->peak, inner_->oversized};
}

}  // namespace loomwise
