// Line-by-line input from a plain or gzip-compressed text file. The compression is decided by
// the first two bytes of the file (the gzip magic 1F 8B), never by its name. Concatenated gzip
// members (BGZF) are read straight through.
//
// A line is delivered without its line feed and otherwise unchanged: a carriage return before
// the line feed stays, and the callers strip it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace loomwise {

// The readers call their caller's poll once every this many lines.
inline constexpr std::uint64_t kPollLines = 1024;

enum class Compression : int { plain = 0, gzip = 1 };

// "plain" or "gzip", as the response reports it.
const char* compression_name(Compression compression) noexcept;

class LineReader {
 public:
  // Throws std::runtime_error "cannot open input" when the file cannot be opened, and
  // "cannot open gzip input" when it starts with the gzip magic but zlib cannot open it.
  explicit LineReader(const std::filesystem::path& path);
  LineReader(LineReader&&) noexcept;
  LineReader& operator=(LineReader&&) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Overwrites `line` with the next line; false (and `line` empty) when none is left. A final
  // line without a line feed is still delivered. On a gzip file a decompression error (damaged
  // or truncated data) throws std::runtime_error with zlib's message, after every line before
  // the damage was delivered. A read error on a plain file looks like the end of input.
  bool read(std::string& line);

  Compression compression() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace loomwise
