// The sources indexed on threads of their own, while the calling thread reads the graph; once
// the caller asks for the index, its thread reads the files that are left too. The threads
// never call the caller's poll: only the calling thread does, while it reads or waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/source_naming.hpp"
#include "io/source_index.hpp"

namespace loomwise {

class BackgroundIndex {
 public:
  // Starts indexing at once on `threads` threads (at least one), each reading one file at a
  // time and inflating it itself; `sources` (and `bytes_read`, which counts the bytes read as
  // index_sources does) must outlive the object. Throws std::system_error when not even one
  // thread can be started; with fewer than asked, the ones started share the files.
  BackgroundIndex(const std::vector<SourceSpec>& sources, std::atomic<std::uint64_t>* bytes_read,
                  std::uint64_t threads);
  // Stops the indexing early (at each thread's next 1,024th line) and joins the threads.
  ~BackgroundIndex();
  BackgroundIndex(const BackgroundIndex&) = delete;
  BackgroundIndex& operator=(const BackgroundIndex&) = delete;

  // Reads the files no thread has claimed yet on this thread, then waits for the others,
  // calling `poll` (when set) as index_sources does while reading and every kWaitSlice while
  // waiting, and hands the index over; call once. What `poll` throws stops the indexing and
  // propagates once the threads have ended, and so does anything the indexing let through.
  SourceIndex take(const std::function<void()>& poll);

  // Seconds from the start to the end of the indexing.
  double seconds() const { return seconds_; }

 private:
  struct Stopped {};  // no std::exception: index_sources lets it through

  void run();
  void stop_and_join();

  SourceIndexer indexer_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t running_ = 0;
  std::chrono::steady_clock::time_point end_;  // when the last file was done
  std::exception_ptr error_;  // the first thing a thread let through
  double seconds_ = 0;
  std::vector<std::thread> threads_;  // last: started once every member above exists
};

}  // namespace loomwise
