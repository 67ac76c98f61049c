#include "io/bgzf_blocks.hpp"

#include <system_error>

#include "io/gzip_decoder.hpp"

namespace loomwise {
namespace {

// The fixed part of a gzip header (10 bytes) and the extra field's length (2).
constexpr std::size_t kFixedHeader = 12;
// The smallest member: its header with the BC subfield (18), an empty deflate block (2) and the
// trailer (8).
constexpr std::size_t kLeastMember = 28;

std::uint32_t little_endian(const unsigned char* at, int bytes) noexcept {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

std::size_t bgzf_member_size(const unsigned char* in, std::size_t available) noexcept {
  // Flags other than FEXTRA (a name, a comment, a header CRC, reserved bits) are left to the
  // serial inflater, which knows what each means; BGZF writers set none of them.
  if (available < kFixedHeader || in[0] != 0x1F || in[1] != 0x8B || in[2] != 8 || in[3] != 4) {
    return 0;
  }
  const std::size_t extra = little_endian(in + 10, 2);
  if (available < kFixedHeader + extra) return 0;
  // The subfields: SI1 SI2, a length of 2 bytes, its data.
  for (std::size_t at = 0; at + 4 <= extra;) {
    const unsigned char* field = in + kFixedHeader + at;
    const std::size_t length = little_endian(field + 2, 2);
    if (at + 4 + length > extra) return 0;
    if (field[0] == 'B' && field[1] == 'C' && length == 2) {
      const std::size_t size = std::size_t{little_endian(field + 4, 2)} + 1;
      return size >= kLeastMember && size >= kFixedHeader + extra + 8 ? size : 0;
    }
    at += 4 + length;
  }
  return 0;
}

std::uint32_t bgzf_text_size(const unsigned char* member, std::size_t size) noexcept {
  return little_endian(member + size - 4, 4);
}

BgzfInflaters::BgzfInflaters(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the threads already started share the work
    }
  }
}

BgzfInflaters::~BgzfInflaters() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void BgzfInflaters::take_jobs(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    Job& job = jobs_[next_++];
    lock.unlock();
    try {
      job.ok = inflate_member(job.in, job.in_size, job.out, job.out_size) == job.out_size;
    } catch (...) {
      job.ok = false;  // read again serially, which names the fault
    }
    lock.lock();
    if (++finished_ == count_) done_.notify_one();
  }
}

void BgzfInflaters::run(Job* jobs, std::size_t count) {
  if (count == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_ = jobs;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  ++batch_;
  if (!workers_.empty()) start_.notify_all();
  take_jobs(lock);
  done_.wait(lock, [this] { return finished_ == count_; });
}

void BgzfInflaters::work() {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    start_.wait(lock, [&] { return stop_ || batch_ != seen; });
    if (stop_) return;
    seen = batch_;
    take_jobs(lock);
  }
}

}  // namespace loomwise
