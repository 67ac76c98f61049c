// One record buffer kept, pages and all, for the next record read into one: without it every
// record of megabases is written into fresh memory that the kernel must first prepare. The
// buffer keeps the permit of its bytes, so the budget still counts them. Its keeper takes it
// before asking the budget for bytes (to read into, or to free), and frees it before any other
// wait, so that a kept buffer never stands for long between a waiting thread and its bytes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/page_advice.hpp"
#include "engine/memory_budget.hpp"

namespace loomwise {

class SpareBuffer {
 public:
  // Keeps `buffer`, emptied, with `permit`, unless a buffer is kept already: then both are
  // freed. Either way `buffer` and `permit` are left empty.
  void offer(std::string& buffer, MemoryPermit& permit) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!kept_ && !closed_ && permit.bytes() > 0) {
        buffer.clear();
        buffer_.swap(buffer);
        permit_ = std::move(permit);
        kept_ = true;
      }
    }
    release_buffer(buffer);
    permit = MemoryPermit();
  }

  // The kept buffer into `buffer` (empty, its pages ready) with its permit, when its permit
  // holds at least `bytes`; otherwise the kept buffer, if any, is freed and the permit is
  // empty: the caller asks the budget.
  MemoryPermit take(std::uint64_t bytes, std::string& buffer) {
    std::string kept;
    MemoryPermit permit;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!kept_) return permit;
      kept.swap(buffer_);
      permit = std::move(permit_);
      kept_ = false;
    }
    if (permit.bytes() >= bytes) {
      buffer.swap(kept);
      return permit;
    }
    release_buffer(kept);
    return MemoryPermit();
  }

  // Frees the kept buffer, if any.
  void drop() {
    std::string unused;
    take(UINT64_MAX, unused);
  }

  // Frees the kept buffer and keeps none from now on.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    drop();
  }

 private:
  std::mutex mutex_;
  std::string buffer_;
  MemoryPermit permit_;
  bool kept_ = false;
  bool closed_ = false;
};

}  // namespace loomwise
