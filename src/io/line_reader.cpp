#include "io/line_reader.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/cancellation.hpp"
#include "core/input_error.hpp"
#include "io/block_cache.hpp"
#include "io/gzip_decoder.hpp"
#include "io/input_file.hpp"

namespace loomwise {

const char* compression_name(Compression compression) noexcept {
  return compression == Compression::gzip ? "gzip" : "plain";
}

namespace {

constexpr std::size_t kBlockBytes = kCachedBlockBytes;
constexpr std::size_t kRingBlocks = 4;

// A block of text as the file gave it, and what came after it: nothing more (`end`), a fault
// (`error`), or more blocks. Its memory comes from the cache and goes back to it.
struct Block {
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { give_cached_block(std::move(data)); }

  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  bool end = false;
  std::exception_ptr error;
};

// The last line feed in [begin, end), or null.
const char* last_line_feed(const char* begin, const char* end) noexcept {
#if defined(__GLIBC__)
  return static_cast<const char*>(memrchr(begin, '\n', static_cast<std::size_t>(end - begin)));
#else
  while (end != begin) {
    if (*--end == '\n') return end;
  }
  return nullptr;
#endif
}

}  // namespace

bool has_binary_byte(const char* bytes, std::size_t size) noexcept {
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20) continue;
    if ((c >= '\t' && c <= '\r') || c == 0x1A) continue;
    return true;
  }
  return false;
}

struct LineReader::State {
  explicit State(const std::filesystem::path& path, const LineReaderOptions& options)
      : input(path, options.allow_pipe), wait(options.wait) {
    input.count_into(options.bytes_read);
    input.wait_with(options.wait);
    const Magic magic = input.probe();
    if (const char* refused = unsupported_compression_message(magic)) {
      throw InputError(refused);
    }
    if (magic == Magic::gzip) {
      compression = Compression::gzip;
      gzip.emplace(input, std::max(1u, options.inflate_threads));
    }
    const std::size_t blocks = options.background ? kRingBlocks : 1;
    for (std::size_t i = 0; i < blocks; ++i) ring[i].data = take_cached_block();
    if (options.background) {
      try {
        producer = std::thread([this] { produce(); });
      } catch (const std::system_error&) {
        // No thread to be had: read on the caller's thread, with the first block alone.
      }
    }
    if (options.require_text) {
      try {
        check_text();
      } catch (...) {
        stop_producer();  // no destructor runs for an object that was never constructed
        throw;
      }
    }
  }

  // Reads the first block and refuses what is not text; the block stays to be handed out. (For a
  // pipe, the first block is what its writer gave first.)
  void check_text() {
    if (cursor == limit && !finished) advance();
    const std::size_t size = std::min(kTextCheckBytes, static_cast<std::size_t>(limit - cursor));
    if (has_binary_byte(cursor, size)) throw InputError("not a text file");
  }

  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() { stop_producer(); }

  void stop_producer() {
    if (!producer.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop.store(true, std::memory_order_release);
    }
    space.notify_all();
    producer.join();
  }

  // Fills `block` as far as the input goes: a short block only at the end or at a fault, which
  // it carries after its bytes, or from a pipe whose writer has given nothing more yet. Runs on the
  // producer thread when there is one.
  void fill(Block& block, const std::atomic<bool>* stopping) {
    block.size = 0;
    block.end = false;
    block.error = nullptr;
    try {
      while (block.size < kBlockBytes) {
        char* out = block.data.get() + block.size;
        const std::size_t room = kBlockBytes - block.size;
        const std::size_t got =
            gzip ? gzip->inflate(out, room, stopping) : input.read(out, room, stopping);
        if (got == 0) {
          block.end = true;
          break;
        }
        block.size += got;
        // A pipe's writer may pause for as long as it likes: what it gave is handed on now.
        if (input.is_pipe()) break;
      }
    } catch (...) {
      block.error = std::current_exception();
    }
  }

  // The producer thread: fills the ring's blocks in turn while the caller holds fewer than all
  // of them, until the end of the input, a fault, or the stop.
  void produce() {
    std::size_t at = 0;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        while (filled + (held ? 1 : 0) == kRingBlocks && !stop.load(std::memory_order_relaxed)) {
          space.wait_for(lock, kWaitSlice);
        }
        if (stop.load(std::memory_order_relaxed)) return;
      }
      Block& block = ring[at];
      fill(block, &stop);
      const bool last = block.end || block.error;
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++filled;
      }
      data.notify_one();
      if (last) return;
      at = (at + 1) % kRingBlocks;
    }
  }

  // Makes the next block current; false when the input has nothing more. Throws the fault that
  // followed the last block once its bytes are consumed.
  bool advance() {
    if (finished) {
      if (error) std::rethrow_exception(error);
      return false;
    }
    const Block* block = nullptr;
    if (producer.joinable()) {
      std::unique_lock<std::mutex> lock(mutex);
      if (held) {
        held = false;
        taken = (taken + 1) % kRingBlocks;
        space.notify_one();
      }
      while (filled == 0) {
        if (data.wait_for(lock, kWaitSlice) == std::cv_status::timeout && filled == 0 && wait) {
          lock.unlock();  // no lock is held while the caller's hook runs
          wait();
          lock.lock();
        }
      }
      --filled;
      held = true;
      block = &ring[taken];
    } else {
      fill(ring[0], nullptr);
      block = &ring[0];
    }
    cursor = block->data.get();
    limit = cursor + block->size;
    if (block->end || block->error) {
      finished = true;
      error = block->error;
    }
    return true;
  }

  bool next_piece(std::string_view& piece, bool& complete) {
    while (cursor == limit) {
      if (finished) {
        if (error) std::rethrow_exception(error);
        if (!in_line) return false;
        in_line = false;  // the final line had no line feed
        piece = std::string_view();
        complete = true;
        return true;
      }
      advance();
    }
    const std::size_t left = static_cast<std::size_t>(limit - cursor);
    const void* feed = std::memchr(cursor, '\n', left);
    if (feed != nullptr) {
      const char* stop_at = static_cast<const char*>(feed);
      piece = std::string_view(cursor, static_cast<std::size_t>(stop_at - cursor));
      cursor = stop_at + 1;
      complete = true;
      in_line = false;
    } else {
      piece = std::string_view(cursor, left);
      cursor = limit;
      complete = false;
      in_line = true;
    }
    return true;
  }

  bool next_lines(std::string_view& lines) {
    while (cursor == limit) {
      if (finished) {
        if (error) std::rethrow_exception(error);
        return false;
      }
      advance();
    }
    const char* const feed = last_line_feed(cursor, limit);
    if (feed == nullptr) {
      lines = std::string_view();
      return true;
    }
    const char* const end = feed + 1;
    lines = std::string_view(cursor, static_cast<std::size_t>(end - cursor));
    cursor = end;
    return true;
  }

  bool next_block_ready() {
    if (!producer.joinable() || finished) return true;
    std::lock_guard<std::mutex> lock(mutex);
    return filled > 0;
  }

  bool next(std::string_view& line) {
    if (carried) {
      carry.clear();
      carried = false;
    }
    std::string_view piece;
    bool complete = false;
    while (next_piece(piece, complete)) {
      if (complete && carry.empty()) {
        line = piece;
        return true;
      }
      carry.append(piece);  // before the next call may hand the block back
      if (complete) {
        line = carry;
        carried = true;
        return true;
      }
    }
    carry.clear();
    line = std::string_view();
    return false;
  }

  Compression compression = Compression::plain;
  InputFile input;
  std::function<void()> wait;
  std::optional<GzipDecoder> gzip;

  // Shared with the producer thread: `ring` blocks [taken, taken + held + filled) belong to the
  // caller, the others to the producer; the counters and `stop` change under `mutex`.
  Block ring[kRingBlocks];
  std::mutex mutex;
  std::condition_variable space;  // the producer waits for a block handed back
  std::condition_variable data;   // the caller waits for a filled block
  std::size_t filled = 0;
  bool held = false;
  std::size_t taken = 0;
  std::atomic<bool> stop{false};
  std::thread producer;  // last: started once everything it uses exists

  // The caller's side only.
  const char* cursor = nullptr;
  const char* limit = nullptr;
  bool finished = false;
  std::exception_ptr error;
  bool in_line = false;  // the last piece did not end its line
  std::string carry;     // a line that crossed a block boundary, for next()
  bool carried = false;  // `carry` was handed out and is to be emptied first
};

LineReader::LineReader(const std::filesystem::path& path, LineReaderOptions options)
    : state_(std::make_unique<State>(path, options)) {}

LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;
LineReader::~LineReader() = default;

Compression LineReader::compression() const noexcept { return state_->compression; }

bool LineReader::next_piece(std::string_view& piece, bool& line_complete) {
  return state_->next_piece(piece, line_complete);
}

bool LineReader::next(std::string_view& line) { return state_->next(line); }

bool LineReader::next_lines(std::string_view& lines) { return state_->next_lines(lines); }

bool LineReader::next_block_ready() { return state_->next_block_ready(); }

bool LineReader::read(std::string& line) {
  std::string_view view;
  if (!state_->next(view)) {
    line.clear();
    return false;
  }
  line.assign(view.data(), view.size());
  return true;
}

}  // namespace loomwise
