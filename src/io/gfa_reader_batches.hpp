// The complete lines of one block, read ahead on several threads: the reader's threads split
// them into lines and fields and make the checks that need nothing but the line (an S line's
// alphabet, an L line's overlap), each on its own stretch of the block, while the reading thread
// takes the stretches in file order and makes what changes the graph, and every diagnostic, as
// it would have line by line. Nothing read ahead depends on the graph, so a line whose handling
// changes it (a header that ends the reading, a P record) needs no wait.
//
// What is read ahead takes 24 bytes a line, kept from block to block: about a block's size for
// a graph of short records, 24 times it at worst (a block of empty lines).
//
// run() throws what its `apply` throws and std::bad_alloc; either way it returns only once no
// worker reads the block any more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace loomwise {

// One line as read ahead, its places relative to the line's first byte.
struct ReadAheadLine {
  enum class Kind : unsigned char {
    text,     // not a record: no type letter followed by a tab or the line's end
    quiet,    // a record whose handling changes nothing (a blunt link, a C or J record)
    segment,  // an S record of GFA 1 with its fields: `first`, `second` its name's and sequence's
              // sizes, `invalid` its first bad base if `has_invalid`
    link,     // an L record whose overlap is reported: at `first`, `second` bytes long
    other,    // to be handled whole on the reading thread (H, P, W, GFA 2, a malformed S)
  };
  std::uint32_t begin;  // in the block
  std::uint32_t size;   // without the line feed, and a carriage return before it
  std::uint32_t first;
  std::uint32_t second;
  Kind kind;
  bool record;  // of a GFA 1.x or a GFA 2 type, which tells a graph from other text
  bool missing;
  bool has_invalid;
  char invalid;
};
static_assert(sizeof(ReadAheadLine) <= 24, "a line read ahead takes 24 bytes at most");

class GfaLineBatches {
 public:
  // Stretches of about this many bytes are read ahead one at a time: enough lines that handing
  // one over costs little beside reading it, and enough stretches in a block to share.
  static constexpr std::size_t kStretch = std::size_t{32} << 10;

  // `workers` threads of its own, beside the caller's; none at all when they cannot be started.
  explicit GfaLineBatches(unsigned workers);
  GfaLineBatches(const GfaLineBatches&) = delete;
  GfaLineBatches& operator=(const GfaLineBatches&) = delete;
  ~GfaLineBatches();

  // Calls apply(line, text) for every line of `lines` (complete lines, each ending in a line
  // feed) in order, `text` the line without its line end, until it returns false. The caller
  // reads stretches ahead too when the workers have not taken them yet, and all of them when
  // not `shared`.
  template <class Apply>
  void run(std::string_view lines, bool shared, Apply&& apply) {
    start(lines, shared);
    const Finish finish{*this};
    for (std::size_t i = 0; i < stretch_ends_.size(); ++i) {
      take(i);
      for (const ReadAheadLine& line : read_[i]) {
        if (!apply(line, std::string_view(lines_.data() + line.begin, line.size))) return;
      }
    }
  }

 private:
  // Waits, however run() ends, until no worker reads the lines any more.
  struct Finish {
    GfaLineBatches& batches;
    ~Finish() { batches.finish(); }
  };

  void start(std::string_view lines, bool shared);
  // Stretch `i` read ahead, by a worker or the caller, who reads the next ones itself rather than
  // wait.
  void take(std::size_t i);
  void finish();
  void work();
  void read_stretch(std::size_t i) noexcept;

  std::string_view lines_;
  std::vector<std::size_t> stretch_ends_;
  std::vector<std::vector<ReadAheadLine>> read_;
  std::vector<std::exception_ptr> errors_;

  std::mutex mutex_;
  std::condition_variable work_;  // workers wait for stretches to take
  std::condition_variable done_;  // the caller waits for a stretch read
  // Under mutex_: the stretches handed out so far (from 0), whether workers may take them,
  // those still being read, which are done, and the stop.
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  bool shared_ = false;
  std::size_t reading_ = 0;
  std::vector<char> finished_;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: started once everything they use exists
};

}  // namespace loomwise
