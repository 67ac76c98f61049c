#include "engine/background_index.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/cancellation.hpp"

namespace loomwise {

BackgroundIndex::BackgroundIndex(const std::vector<SourceSpec>& sources,
                                 std::atomic<std::uint64_t>* bytes_read, std::uint64_t threads)
    : indexer_(sources, bytes_read), start_(std::chrono::steady_clock::now()), end_(start_) {
  const std::uint64_t wanted = std::max<std::uint64_t>(1, threads);
  threads_.reserve(wanted);
  for (std::uint64_t i = 0; i < wanted; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++running_;
    }
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
      }
      if (threads_.empty()) throw;
      break;
    }
  }
}

BackgroundIndex::~BackgroundIndex() { stop_and_join(); }

void BackgroundIndex::stop_and_join() {
  stop_.store(true);
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void BackgroundIndex::run() {
  std::exception_ptr error;
  std::size_t files = 0;
  try {
    files = indexer_.read(
        [this] {
          if (stop_.load(std::memory_order_relaxed)) throw Stopped{};
        },
        true);
  } catch (const Stopped&) {
    // Told to stop: whoever told has its own reason to report.
  } catch (...) {
    error = std::current_exception();
    // The other threads' files would be read for nothing.
    stop_.store(true);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error && !error_) error_ = error;
    if (files > 0) end_ = std::max(end_, std::chrono::steady_clock::now());
    --running_;
  }
  finished_.notify_all();
}

SourceIndex BackgroundIndex::take(const std::function<void()>& poll) {
  try {
    // The graph is read: this thread is free to read what is left, stopping with the others.
    const std::size_t files = indexer_.read(
        [this, &poll] {
          if (stop_.load(std::memory_order_relaxed)) throw Stopped{};
          if (poll) poll();
        },
        true);
    std::unique_lock<std::mutex> lock(mutex_);
    // The stage ends with its last file, not when the graph came to ask for it.
    if (files > 0) end_ = std::max(end_, std::chrono::steady_clock::now());
    while (!finished_.wait_for(lock, kWaitSlice, [this] { return running_ == 0; })) {
      if (!poll) continue;
      lock.unlock();
      poll();
      lock.lock();
    }
  } catch (const Stopped&) {
    // Only a thread's failure stops this thread's reading.
  } catch (...) {
    stop_and_join();
    throw;
  }
  stop_and_join();
  seconds_ = std::chrono::duration<double>(end_ - start_).count();
  if (error_) std::rethrow_exception(error_);
  return indexer_.finish();
}

}  // namespace loomwise
