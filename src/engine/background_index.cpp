/*
 * Runs index_sources on its own thread; run publishes index, error and duration under the mutex
 * before setting the done flag, and take waits for that flag, joins, then rethrows or moves the
 * index out.
 */
#include "engine/background_index.hpp"

#include <chrono>
#include <utility>

#include "core/cancellation.hpp"

namespace loomwise {

BackgroundIndex::BackgroundIndex(const std::vector<SourceSpec>& sources,
                                 std::atomic<std::uint64_t>* bytes_read)
    : thread_([this, &sources, bytes_read] { run(sources, bytes_read); }) {}

BackgroundIndex::~BackgroundIndex() {
  stop_.store(true);
  // Not joinable once take has joined; a second join would throw out of the destructor.
  if (thread_.joinable()) thread_.join();
}

void BackgroundIndex::run(const std::vector<SourceSpec>& sources,
                          std::atomic<std::uint64_t>* bytes_read) {
  const auto start = std::chrono::steady_clock::now();
  SourceIndex index;
  std::exception_ptr error;
  try {
    index = index_sources(
        sources,
        [this] {
          if (stop_.load(std::memory_order_relaxed)) throw Stopped{};
        },
        bytes_read);
  } catch (...) {
    // An exception leaving the thread's function would terminate the process, so take rethrows it
    // instead.
    error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index_ = std::move(index);
    error_ = error;
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done_ = true;
  }
  finished_.notify_all();
}

SourceIndex BackgroundIndex::take(const std::function<void()>& poll) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_.wait_for(lock, kWaitSlice, [this] { return done_; })) {
      if (!poll) continue;
      // Released so that run can publish during poll; if poll throws, joining with the mutex held
      // would deadlock.
      lock.unlock();
      try {
        poll();
      } catch (...) {
        stop_.store(true);
        thread_.join();
        throw;
      }
      lock.lock();
    }
  }
  thread_.join();
  if (error_) std::rethrow_exception(error_);
  return std::move(index_);
}

}  // namespace loomwise
