// The one-item hand-off between the audit's threads, on its own.
#include "engine/handoff_queue.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace loomwise {
namespace {

// Every item put is taken exactly once and in order, and a producer never finds room while an
// item is still waiting: the queue holds one item at most.
TEST(HandOffQueueThreads, DeliversEveryItemOnceInOrderHoldingOneAtMost) {
  HandOffQueue<int> queue;
  Cancellation cancellation;
  std::vector<int> taken;
  std::thread consumer([&] {
    while (auto item = queue.take(cancellation)) taken.push_back(*item);
  });
  for (int i = 0; i < 500; ++i) {
    int item = i;
    ASSERT_TRUE(queue.put(item, cancellation));
  }
  queue.close();
  consumer.join();
  ASSERT_EQ(taken.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(taken[i], i);
}

// A full queue that nobody empties: the producer polls at every wait, and the poll's exception
// ends the put with the item still the caller's; cancelling or closing ends it with false. A
// closed queue still gives up the item it held, then nothing.
TEST(HandOffQueueThreads, FullQueueEndsByPollCancellationOrClose) {
  {
    HandOffQueue<int> queue;
    Cancellation cancellation;
    int first = 1, second = 2;
    ASSERT_TRUE(queue.put(first, cancellation));
    int polls = 0;
    EXPECT_THROW(queue.put(second, cancellation,
                           [&] {
                             if (++polls == 3) throw std::runtime_error("interrupted");
                           }),
                 std::runtime_error);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(second, 2);
  }
  for (bool by_close : {true, false}) {
    SCOPED_TRACE(by_close ? "closed" : "cancelled");
    HandOffQueue<int> queue;
    Cancellation cancellation;
    int first = 1, second = 2;
    ASSERT_TRUE(queue.put(first, cancellation));
    // The stopper acts once the producer waits for room, as the producer tells.
    std::promise<void> waiting;
    std::thread stopper([&, waited = waiting.get_future()] {
      waited.wait();
      if (by_close) {
        queue.close();
      } else {
        cancellation.cancel();
      }
    });
    int waits = 0;
    EXPECT_FALSE(queue.put(second, cancellation, {}, [&](bool starts) {
      if (starts && waits++ == 0) waiting.set_value();
    }));
    stopper.join();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(queue.take(cancellation), 1);
    EXPECT_EQ(queue.take(cancellation), std::nullopt);
  }
}

// A consumer waiting on an empty queue wakes up when the queue is closed or cancelled.
TEST(HandOffQueueThreads, EmptyQueueTakeEndsOnCloseOrCancel) {
  if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no /proc";
  for (bool by_close : {true, false}) {
    HandOffQueue<int> queue;
    Cancellation cancellation;
    std::atomic<int> consumer_tid{0};
    std::atomic<bool> returned{false};
    std::thread consumer([&] {
      consumer_tid = ::gettid();
      EXPECT_EQ(queue.take(cancellation), std::nullopt);
      returned = true;
    });
    // Once the consumer waits inside take(): past its start, the only call of the thread that
    // blocks is that wait.
    while (consumer_tid == 0 || !test::thread_blocked(consumer_tid)) std::this_thread::yield();
    EXPECT_FALSE(returned);
    if (by_close) {
      queue.close();
    } else {
      cancellation.cancel();
    }
    consumer.join();
    EXPECT_TRUE(returned);
  }
}

}  // namespace
}  // namespace loomwise
