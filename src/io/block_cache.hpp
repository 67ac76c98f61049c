// Buffers of 1 MiB that the file readers (their text blocks, their compressed input) hand on to
// the readers after them. A fresh buffer costs the kernel a fault and the zeroing of each of its
// pages on first use, and a run reads one file after another (every source, then the graph):
// with the cache, those pages are prepared once per run instead of once per file. At most
// kCachedBlocks are kept, whatever the number of readers; more are freed.
#pragma once

#include <cstddef>
#include <memory>

namespace loomwise {

inline constexpr std::size_t kCachedBlockBytes = std::size_t{1} << 20;
// Two readers with a thread of their own: their rings of 4 blocks and their compressed input.
inline constexpr std::size_t kCachedBlocks = 10;

// A buffer of kCachedBlockBytes: one that a reader handed back, or a new one. Throws
// std::bad_alloc.
std::unique_ptr<char[]> take_cached_block();

// Keeps `block` (of kCachedBlockBytes, from take_cached_block) for the next reader, or frees it
// when the cache is full. Safe from any thread.
void give_cached_block(std::unique_ptr<char[]> block) noexcept;

}  // namespace loomwise
