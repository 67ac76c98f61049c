#include "engine/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace loomwise {
namespace {

// How long a test waits for another thread to reach a point before it gives up.
constexpr std::chrono::seconds kPatience{20};

const std::function<void()> kNoCallback;

// Thrown by a callback to show that acquire() would have waited.
struct Waited {};

// Whether `bytes` are granted without any wait. The probe's grant is returned at once, but it
// does count in the peak.
bool granted_at_once(MemoryBudget& budget, std::uint64_t bytes) {
  Cancellation none;
  try {
    budget.acquire(bytes, none, [] { throw Waited{}; });
    return true;
  } catch (const Waited&) {
    return false;
  }
}

// Whether exactly `bytes` are held (limit 100).
bool holds(MemoryBudget& budget, std::uint64_t bytes) {
  if (bytes == 0) return granted_at_once(budget, 100);
  return granted_at_once(budget, 100 - bytes) && !granted_at_once(budget, 101 - bytes);
}

// Counts events of one thread that another thread waits for.
class Events {
 public:
  void add() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A poll that counts its calls, readable from another thread.
struct PollCount {
  std::atomic<int> calls{0};
  Events events;
  void operator()() {
    ++calls;
    events.add();
  }
};

// -- single thread --------------------------------------------------------------------------

TEST(MemoryBudget, OversizedRequestIsGrantedAtOnceWhenNothingIsHeld) {
  struct Case {
    std::uint64_t limit, bytes, oversized;
  };
  for (const Case& c : {Case{100, 150, 1}, Case{100, 100, 0}, Case{0, 1, 1}, Case{0, 0, 0}}) {
    MemoryBudget budget(c.limit);
    Cancellation none;
    const MemoryPermit permit = budget.acquire(c.bytes, none, [] { throw Waited{}; });
    EXPECT_EQ(permit.bytes(), c.bytes);
    const MemoryTelemetry t = budget.telemetry();
    EXPECT_EQ(t.limit_bytes, c.limit);
    EXPECT_EQ(t.peak_tracked_bytes, c.bytes);
    EXPECT_EQ(t.oversized_contigs, c.oversized) << c.limit << " " << c.bytes;
  }
}

TEST(MemoryBudget, HugeRequestsBesideHeldBytesWaitWithoutWrapAround) {
  MemoryBudget budget(100);
  Cancellation none;
  std::optional<MemoryPermit> held = budget.acquire(10, none, kNoCallback);
  const std::uint64_t max = ~std::uint64_t{0};
  for (std::uint64_t bytes : {max, max - 9, max - 10, std::uint64_t{91}}) {
    EXPECT_FALSE(granted_at_once(budget, bytes)) << bytes;
  }
  held.reset();
  EXPECT_TRUE(granted_at_once(budget, max));
  const MemoryTelemetry t = budget.telemetry();
  EXPECT_EQ(t.peak_tracked_bytes, max);
  EXPECT_EQ(t.oversized_contigs, 1u);
  EXPECT_TRUE(holds(budget, 0));
}

TEST(MemoryBudget, AcquireWithinLimitRefusesMoreThanTheLimitWithoutWaiting) {
  MemoryBudget budget(100);
  Cancellation none;
  EXPECT_FALSE(budget.acquire_within_limit(101, none).has_value());
  EXPECT_EQ(budget.telemetry().peak_tracked_bytes, 0u);
  std::optional<MemoryPermit> all = budget.acquire_within_limit(100, none);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->bytes(), 100u);
  // Refused at once even while the budget is full: it never waits for room it cannot use.
  EXPECT_FALSE(budget.acquire_within_limit(101, none).has_value());
  EXPECT_FALSE(budget.acquire_within_limit(~std::uint64_t{0}, none).has_value());
  const MemoryTelemetry t = budget.telemetry();
  EXPECT_EQ(t.peak_tracked_bytes, 100u);
  EXPECT_EQ(t.oversized_contigs, 0u);
}

TEST(MemoryBudget, SetFlagThrowsEvenWhenTheBytesFit) {
  struct Case {
    std::uint64_t held, bytes;
  };
  for (const Case& c : {Case{0, 10}, Case{10, 10}, Case{0, 150}, Case{0, 0}}) {
    MemoryBudget budget(100);
    Cancellation none;
    const MemoryPermit held = budget.acquire(c.held, none, kNoCallback);
    Cancellation cancelled;
    cancelled.cancel();
    try {
      budget.acquire(c.bytes, cancelled, [] { throw Waited{}; });
      ADD_FAILURE() << "granted " << c.bytes << " beside " << c.held;
    } catch (const Cancelled& e) {
      EXPECT_STREQ(e.what(), "audit cancelled");
      EXPECT_NE(dynamic_cast<const std::runtime_error*>(&e), nullptr);
    }
    if (c.bytes <= 100) {
      EXPECT_THROW(budget.acquire_within_limit(c.bytes, cancelled), Cancelled);
    }
    // Too large for the limit: refused before the flag matters.
    EXPECT_FALSE(budget.acquire_within_limit(101, cancelled).has_value());
    const MemoryTelemetry t = budget.telemetry();
    EXPECT_EQ(t.peak_tracked_bytes, c.held);
    EXPECT_EQ(t.oversized_contigs, 0u);
    EXPECT_TRUE(holds(budget, c.held));
  }
}

TEST(MemoryBudget, ThrowingCallbackLeavesTheBudgetUsable) {
  struct Interrupt {};  // like the interpreter's interrupt signal, not a standard exception
  MemoryBudget budget(100);
  Cancellation none;
  std::optional<MemoryPermit> held = budget.acquire(60, none, kNoCallback);
  EXPECT_THROW(budget.acquire(60, none, [] { throw Interrupt{}; }), Interrupt);
  EXPECT_EQ(budget.telemetry().peak_tracked_bytes, 60u);  // the mutex is free again
  EXPECT_TRUE(holds(budget, 60));
  held.reset();
  EXPECT_EQ(budget.acquire(100, none, kNoCallback).bytes(), 100u);
}

TEST(MemoryBudget, CallbackRunsWithoutTheLockAndMayReturnBytesItself) {
  MemoryBudget budget(100);
  Cancellation none;
  std::optional<MemoryPermit> held = budget.acquire(60, none, kNoCallback);
  int calls = 0;
  // Returning the bytes locks the budget: it would deadlock if the callback ran under the lock.
  const MemoryPermit permit = budget.acquire(60, none, [&] {
    ++calls;
    held.reset();
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(permit.bytes(), 60u);
  EXPECT_EQ(budget.telemetry().peak_tracked_bytes, 60u);
}

TEST(MemoryBudget, MovedPermitsReturnTheirBytesOnce) {
  MemoryBudget budget(100);
  Cancellation none;
  MemoryPermit a = budget.acquire(60, none, kNoCallback);
  {
    MemoryPermit b(std::move(a));
    EXPECT_EQ(a.bytes(), 0u);
    EXPECT_EQ(b.bytes(), 60u);
    { MemoryPermit from_empty(std::move(a)); }
    a = MemoryPermit();  // an empty permit onto an empty one
    EXPECT_TRUE(holds(budget, 60));
  }
  EXPECT_TRUE(holds(budget, 0));

  MemoryPermit small = budget.acquire(30, none, kNoCallback);
  MemoryPermit large = budget.acquire(50, none, kNoCallback);
  small = std::move(large);  // the 30 come back now, the 50 travel on
  EXPECT_EQ(small.bytes(), 50u);
  EXPECT_EQ(large.bytes(), 0u);
  EXPECT_TRUE(holds(budget, 50));
  MemoryPermit& same = small;
  small = std::move(same);
  EXPECT_EQ(small.bytes(), 50u);
  EXPECT_TRUE(holds(budget, 50));
  small = MemoryPermit();
  EXPECT_TRUE(holds(budget, 0));
}

TEST(MemoryBudget, PermitMayOutliveItsBudget) {
  std::optional<MemoryPermit> permit;
  {
    MemoryBudget budget(100);
    Cancellation none;
    permit = budget.acquire(40, none, kNoCallback);
  }
  EXPECT_EQ(permit->bytes(), 40u);
  permit.reset();
}

// -- several threads ------------------------------------------------------------------------

// The waiter polls its callback at every bounded wait, and is granted promptly when the held
// bytes come back, however they come back.
TEST(BudgetThreads, SecondAcquireWaitsUntilTheFirstPermitIsReturned) {
  struct Case {
    const char* name;
    std::function<void(std::optional<MemoryPermit>&)> give_back;
  };
  const Case cases[] = {
      {"destroyed", [](std::optional<MemoryPermit>& p) { p.reset(); }},
      {"assigned over", [](std::optional<MemoryPermit>& p) { *p = MemoryPermit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBudget budget(100);
    Cancellation none;
    std::optional<MemoryPermit> first = budget.acquire(60, none, kNoCallback);
    PollCount polls;
    std::atomic<bool> granted{false};
    int polls_when_granted = 0;
    std::thread waiter([&] {
      const MemoryPermit second = budget.acquire(60, none, std::ref(polls));
      polls_when_granted = polls.calls;
      granted = true;
    });
    // Three polls: the waiter has been through two bounded waits without a release.
    EXPECT_TRUE(polls.events.wait_for(3));
    EXPECT_FALSE(granted);
    const int polls_when_returned = polls.calls;
    c.give_back(first);
    waiter.join();
    EXPECT_TRUE(granted);
    // Granted as the waiter woke next, not after a wait of its own: it polls before each wait.
    EXPECT_LE(polls_when_granted, polls_when_returned + 1);
    EXPECT_EQ(budget.telemetry().peak_tracked_bytes, 60u);
    EXPECT_TRUE(holds(budget, 0));
  }
}

TEST(BudgetThreads, OversizedRequestWaitsForHeldBytesThenHoldsTheBudgetAlone) {
  MemoryBudget budget(100);
  Cancellation none;
  std::optional<MemoryPermit> small = budget.acquire(10, none, kNoCallback);
  Events polls;
  Events granted;
  Events done;
  std::thread waiter([&] {
    const MemoryPermit large = budget.acquire(150, none, [&] { polls.add(); });
    granted.add();
    done.wait_for(1);
  });
  EXPECT_TRUE(polls.wait_for(2));
  EXPECT_EQ(budget.telemetry().oversized_contigs, 0u);
  small.reset();
  EXPECT_TRUE(granted.wait_for(1));
  EXPECT_FALSE(granted_at_once(budget, 1));  // nothing fits beside an oversized grant
  done.add();
  waiter.join();
  const MemoryTelemetry t = budget.telemetry();
  EXPECT_EQ(t.peak_tracked_bytes, 150u);
  EXPECT_EQ(t.oversized_contigs, 1u);
  EXPECT_TRUE(holds(budget, 0));
}

TEST(BudgetThreads, CancellationEndsAWaitPromptly) {
  MemoryBudget budget(100);
  Cancellation cancellation;
  const MemoryPermit held = budget.acquire(60, cancellation, kNoCallback);
  PollCount polls;
  std::string error;
  int polls_when_thrown = 0;
  std::thread waiter([&] {
    try {
      budget.acquire(60, cancellation, std::ref(polls));
    } catch (const Cancelled& e) {
      polls_when_thrown = polls.calls;
      error = e.what();
    }
  });
  EXPECT_TRUE(polls.events.wait_for(1));
  const int polls_when_cancelled = polls.calls;
  cancellation.cancel();
  waiter.join();
  EXPECT_EQ(error, "audit cancelled");
  // The flag is seen as the waiter wakes next: no further wait, so no further poll after the
  // one that may have been running.
  EXPECT_LE(polls_when_thrown, polls_when_cancelled + 1);
  EXPECT_EQ(budget.telemetry().peak_tracked_bytes, 60u);
  EXPECT_TRUE(holds(budget, 60));
}

// Many threads taking and returning random amounts: what they hold at once never exceeds the
// limit, except for an oversized grant, which is then held alone.
TEST(BudgetThreads, ConcurrentGrantsStayWithinTheLimit) {
  constexpr std::uint64_t kLimit = 1000;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  MemoryBudget budget(kLimit);
  Cancellation none;
  std::atomic<std::uint64_t> in_use{0};
  std::atomic<int> violations{0};
  std::atomic<int> oversized{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) + 1);
      for (int round = 0; round < kRounds; ++round) {
        std::uint64_t bytes = rng() % 400;
        if (round % 100 == 99 && t == 0) {
          bytes = 1500;
          ++oversized;
        }
        const MemoryPermit permit = budget.acquire(bytes, none, [] { std::this_thread::yield(); });
        const std::uint64_t now = in_use += bytes;
        if (bytes > kLimit ? now != bytes : now > kLimit) ++violations;
        std::this_thread::yield();
        in_use -= bytes;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(violations, 0);
  const MemoryTelemetry t = budget.telemetry();
  EXPECT_EQ(t.oversized_contigs, static_cast<std::uint64_t>(oversized));
  EXPECT_EQ(t.peak_tracked_bytes, 1500u);
  EXPECT_TRUE(granted_at_once(budget, kLimit));  // everything came back
}

}  // namespace
}  // namespace loomwise

namespace loomwise {
namespace {

TEST(BudgetThreads, AdmitAnywayGrantsBeyondTheLimitOnlyWhenAsked) {
  MemoryBudget budget(100);
  Cancellation cancellation;
  MemoryPermit held = budget.acquire(80, cancellation, {});
  std::atomic<bool> stuck{false};
  std::atomic<int> asked{0};
  std::optional<MemoryPermit> granted;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    granted = budget.acquire_within_limit(50, cancellation, [&] {
      ++asked;
      return stuck.load();
    });
    done = true;
  });
  // Asked twice and told no: the waiter went on waiting, as the bytes do not fit.
  for (const auto give_up = std::chrono::steady_clock::now() + kPatience;
       asked.load() < 2 && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::yield();
  }
  EXPECT_GE(asked.load(), 2);
  EXPECT_FALSE(done.load());
  stuck = true;
  waiter.join();
  ASSERT_TRUE(granted.has_value());
  EXPECT_EQ(budget.telemetry().peak_tracked_bytes, 130u);
  EXPECT_EQ(budget.telemetry().oversized_contigs, 0u);
}

}  // namespace
}  // namespace loomwise
