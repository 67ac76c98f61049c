#include "io/block_cache.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace loomwise {
namespace {

struct Cache {
  Cache() { blocks.reserve(kCachedBlocks); }
  std::mutex mutex;
  std::vector<std::unique_ptr<char[]>> blocks;
};

// Never destroyed: a reader may end while the program's statics are being destroyed.
Cache& cache() {
  static Cache* const instance = new Cache;
  return *instance;
}

}  // namespace

std::unique_ptr<char[]> take_cached_block() {
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.blocks.empty()) {
      std::unique_ptr<char[]> block = std::move(c.blocks.back());
      c.blocks.pop_back();
      return block;
    }
  }
  return std::unique_ptr<char[]>(new char[kCachedBlockBytes]);
}

void give_cached_block(std::unique_ptr<char[]> block) noexcept {
  if (!block) return;
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.blocks.size() < kCachedBlocks) c.blocks.push_back(std::move(block));  // reserved: no throw
}

}  // namespace loomwise
