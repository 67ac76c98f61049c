// The sources indexed on a thread of their own, while the calling thread reads the graph. The
// thread never calls the caller's poll: only the calling thread does, while it waits.
#pragma once

#include <atomic>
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
  // Starts indexing at once; `sources` (and `bytes_read`, which counts the bytes read as
  // index_sources does) must outlive the object. Throws std::system_error when no thread can
  // be started.
  BackgroundIndex(const std::vector<SourceSpec>& sources, std::atomic<std::uint64_t>* bytes_read);
  // Stops the indexing early (at its next 1,024th line) and joins the thread.
  ~BackgroundIndex();
  BackgroundIndex(const BackgroundIndex&) = delete;
  BackgroundIndex& operator=(const BackgroundIndex&) = delete;

  // Waits for the index, calling `poll` (when set) every kWaitSlice on this thread, and hands it
  // over; call once. What `poll` throws stops the indexing and propagates once the thread has
  // ended, and so does anything the indexing let through.
  SourceIndex take(const std::function<void()>& poll);

  // Seconds from the start to the end of the indexing.
  double seconds() const { return seconds_; }

 private:
  struct Stopped {};  // no std::exception: index_sources lets it through

  void run(const std::vector<SourceSpec>& sources, std::atomic<std::uint64_t>* bytes_read);

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  SourceIndex index_;
  std::exception_ptr error_;
  double seconds_ = 0;
  std::thread thread_;  // last: started once every member above exists
};

}  // namespace loomwise
