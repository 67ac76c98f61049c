// BGZF: gzip data cut into members of at most 64 KiB of text, each of which names its own
// compressed size (the "BC" extra subfield of its header) and its inflated size (the last four
// bytes of its trailer). Members can thus be found without inflating them, and inflated apart,
// several at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace loomwise {

// The most text one BGZF member holds.
inline constexpr std::size_t kBgzfMostText = std::size_t{1} << 16;

// The size of the BGZF member whose header starts at in[0, available): 0 when these bytes do
// not start a BGZF header (another method, flags other than FEXTRA alone, no BC subfield, a
// size too small for a header and a trailer) or do not hold all of the header yet. The member
// may still be incomplete: its size can pass `available`.
std::size_t bgzf_member_size(const unsigned char* in, std::size_t available) noexcept;

// The inflated size a whole member of `size` bytes claims in its trailer.
std::uint32_t bgzf_text_size(const unsigned char* member, std::size_t size) noexcept;

// Inflates batches of whole members on a few threads, the caller's included, and returns when
// all of a batch are done. The threads wait for the next batch without spinning, and are
// stopped and joined by the destructor.
class BgzfInflaters {
 public:
  struct Job {
    const unsigned char* in = nullptr;
    std::size_t in_size = 0;
    char* out = nullptr;
    std::size_t out_size = 0;  // what the trailer claims; more is a fault
    bool ok = false;           // inflated whole, to exactly out_size bytes, all checks passed
  };

  // `threads` in all, the caller's included; when no more threads can be started, the work is
  // shared by those that could be (the caller's alone at least).
  explicit BgzfInflaters(unsigned threads);
  BgzfInflaters(const BgzfInflaters&) = delete;
  BgzfInflaters& operator=(const BgzfInflaters&) = delete;
  ~BgzfInflaters();

  // Inflates jobs[0, count), setting each one's `ok`. Never throws for a member's damage: the
  // caller reads the damaged member again serially, for the exact bytes and reason.
  void run(Job* jobs, std::size_t count);

  unsigned threads() const noexcept { return static_cast<unsigned>(workers_.size()) + 1; }

 private:
  void work();
  // Takes jobs of the current batch until none is left. Called with `lock` held, returns with
  // it held; no job is touched once its share is counted in finished_.
  void take_jobs(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable start_;  // a batch was posted, or the stop
  std::condition_variable done_;   // a thread finished its share of a batch
  Job* jobs_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;      // the next job to take, under mutex_
  std::size_t finished_ = 0;  // jobs done in the current batch
  std::uint64_t batch_ = 0;   // numbers the batches, so that a worker joins each once
  bool stop_ = false;
  std::vector<std::thread> workers_;  // last: started once everything they use exists
};

}  // namespace loomwise
