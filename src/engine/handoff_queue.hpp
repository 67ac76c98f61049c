// A blocking hand-off of at most one item between threads. Producers put an item in only when
// the queue is empty; every wait is bounded to kWaitSlice so that the cancellation flag and the
// caller's poll are noticed; every change is followed by a notify-all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "core/cancellation.hpp"

namespace loomwise {

template <class T>
class HandOffQueue {
 public:
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Hands `item` over once the queue is empty. Returns false, leaving `item` with the caller,
  // when the queue is closed or the flag is set first. `poll`, when set, runs before each wait
  // with no lock held; its exceptions pass out. `on_wait` is told when the caller starts and
  // stops waiting for room.
  bool put(T& item, const Cancellation& cancellation, const std::function<void()>& poll = {},
           const std::function<void(bool)>& on_wait = {}) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool waiting = false;
    auto stop_waiting = [&] {
      if (waiting && on_wait) on_wait(false);
      waiting = false;
    };
    while (!closed_) {
      if (items_.empty() || cancellation.cancelled()) {
        if (!cancellation.cancelled()) {
          items_.push_back(std::move(item));
          lock.unlock();
          stop_waiting();
          ready_.notify_all();
          return true;
        }
        break;
      }
      if (!waiting && on_wait) {
        waiting = true;
        on_wait(true);
      }
      if (poll) {
        lock.unlock();
        try {
          poll();
        } catch (...) {
          stop_waiting();
          throw;
        }
        lock.lock();
      }
      ready_.wait_for(lock, kWaitSlice);
    }
    lock.unlock();
    stop_waiting();
    return false;
  }

  // Whether an item waits to be taken.
  bool holds_item() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !items_.empty();
  }

  // The item the queue holds, if any, without waiting.
  std::optional<T> try_take() {
    std::unique_lock<std::mutex> lock(mutex_);
    return pop(lock);
  }

  // The next item; empty once the queue is closed or the flag is set and no item is left. A
  // closed or cancelled queue still gives up the one item it holds.
  std::optional<T> take(const Cancellation& cancellation) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closed_ && items_.empty() && !cancellation.cancelled()) {
      ready_.wait_for(lock, kWaitSlice);
    }
    return pop(lock);
  }

 private:
  // Takes the item out, if there is one, and tells the producer that there is room.
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    ready_.notify_all();
    return item;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace loomwise
