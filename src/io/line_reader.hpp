// Line-by-line input from a plain or gzip-compressed text file. The compression is decided by
// the first bytes of the file (the gzip magic 1F 8B), never by its name, and probed from the
// same descriptor that is then read, so a pipe works. Concatenated gzip members (BGZF) are read
// straight through. Files that start with the magic of xz, bzip2, zstd or lz4 are refused by
// name.
//
// A line is delivered without its line feed and otherwise unchanged: a carriage return before
// the line feed stays, and the callers strip it. A NUL byte is data like any other, unless the
// reader was asked for text (`require_text`) and it comes early in the file.
//
// The file is read (and inflated) in blocks of 1 MiB, one system call per block or less, into
// the reader's own buffers; lines are found in them without copying. With `background` set, a
// thread of the reader's own fills a ring of 4 such blocks while the caller splits lines, so
// inflating and the caller's work overlap. The memory held is bounded either way: about 1.5 MiB
// without the thread, 4.5 MiB with it, plus the inflater's state and the longest line that
// crosses a block boundary (kept only for read() and next()). Readers that end leave their
// blocks to the next ones (io/block_cache.hpp: 10 MiB at most, whatever the number of readers),
// whose first reads then find their pages mapped already.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace loomwise {

// The readers call their caller's poll once every this many lines.
inline constexpr std::uint64_t kPollLines = 1024;

enum class Compression : int { plain = 0, gzip = 1 };

// "plain" or "gzip", as the response reports it.
const char* compression_name(Compression compression) noexcept;

struct LineReaderOptions {
  // Read and inflate on a thread of the reader's own. The thread does nothing but read and
  // inflate; it is stopped and joined when the reader is destroyed, also in mid-file. If it
  // cannot be started, the reader reads on the caller's thread instead.
  bool background = false;
  // Threads that may inflate the members of a BGZF file at once, the one that reads included
  // (the caller's, or the background thread): those beyond it are started by the reader and
  // stopped with it. Plain gzip, a pipe and 1 are inflated by the reading thread alone. The
  // lines do not depend on it, nor does where a fault comes among them.
  unsigned inflate_threads = 1;
  // Accept a named pipe (or a process substitution): for input that is read only once.
  bool allow_pipe = false;
  // When set, every byte read from the file (compressed, for gzip) is added to it as the
  // blocks are read, from whichever thread reads them.
  std::atomic<std::uint64_t>* bytes_read = nullptr;
  // Refuse a file that does not look like text: one whose first kTextCheckBytes (inflated,
  // for gzip) hold a NUL byte or a control byte other than tab, line feed, vertical tab, form
  // feed, carriage return and the DOS end-of-file mark (1A). Binary files (libraries, images,
  // R's serialized objects) all have such a byte there; text in any encoding has none. The
  // first block is then read by the constructor.
  bool require_text = false;
  // Called on the caller's thread once every kWaitSlice (core/cancellation.hpp) while it waits
  // for input that is slow to come (a pipe whose writer is silent or has not come yet, or the
  // reader's own thread); it may throw, and what it throws propagates from the constructor or
  // the reading member, leaving nothing behind.
  std::function<void()> wait;
};

// How far into a file `require_text` looks.
inline constexpr std::size_t kTextCheckBytes = std::size_t{1} << 16;

// Whether `bytes` holds a byte that text does not (see `require_text`).
bool has_binary_byte(const char* bytes, std::size_t size) noexcept;

class LineReader {
 public:
  // Throws InputError "cannot open input" when the file is missing or cannot be opened,
  // "input is a directory", "input is not a regular file" (a pipe without `allow_pipe`, a
  // device, a socket), "<format>-compressed input is not supported" for xz, bzip2, zstd and
  // lz4, "not a text file" (see `require_text`), and "cannot read input: <system error>" when
  // its first bytes cannot be read. Never blocks in open(); a pipe is waited for (see `wait`).
  explicit LineReader(const std::filesystem::path& path, LineReaderOptions options = {});
  LineReader(LineReader&&) noexcept;
  LineReader& operator=(LineReader&&) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Overwrites `line` with the next line; false (and `line` empty) when none is left. A final
  // line without a line feed is still delivered.
  //
  // Throws InputError, after every complete line before the fault was delivered (an
  // unfinished line before it is not): "<file>: <reason>" for damaged gzip data anywhere
  // (header, body, CRC-32 or length trailer, bytes after a member that do not form a member),
  // "<file>: unexpected end of file" for gzip data cut short, and "cannot read input: <system
  // error>" when reading fails, plain or gzip. Every later call throws the same again.
  bool read(std::string& line);

  // As read(), without copying: `line` views the reader's buffer and stays valid until the
  // next call of any reading member, or the reader's end. Only a line that crosses a block
  // boundary is copied (once) into a buffer of the reader's.
  bool next(std::string_view& line);

  // The next stretch of the current line, never copied: `piece` is valid until the next call
  // of any reading member. `line_complete` is true when the piece ends its line. A line comes
  // in one piece unless it crosses a block boundary; a final line without a line feed ends with
  // an empty complete piece. A line of any length is thus read in bounded memory. False when
  // no line is left; throws as read() does.
  bool next_piece(std::string_view& piece, bool& line_complete);

  // Between lines only (never after a piece that did not end its line): all the complete lines
  // left in the current block at once, each with its line feed, never copied and valid until the
  // next call of any reading member. Empty when no line ends in what is left of the block: the
  // next line is then read by pieces. False when no line is left; throws as read() does.
  bool next_lines(std::string_view& lines);

  // Whether the block after the current one is read already (always, without a thread of the
  // reader's own, which reads on the caller's): when it is not, the caller is waiting for the
  // input rather than the input for the caller. Only a hint: it may change at once.
  bool next_block_ready();

  Compression compression() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace loomwise
