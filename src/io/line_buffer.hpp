// A buffer in which a line that crosses the reader's blocks is gathered, however long it is. It
// grows by moving its pages to a larger mapping (mremap), never by copying its bytes into a new
// allocation and freeing the old one: a string that doubles holds the old bytes and their copy
// at once, twice the line at the moment it grows. A line of gigabytes thus costs its own bytes.
//
// Where the system has no mremap, the buffer grows through realloc, which may copy.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace loomwise {

class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(LineBuffer&& other) noexcept { swap(other); }
  LineBuffer& operator=(LineBuffer&& other) noexcept {
    LineBuffer(std::move(other)).swap(*this);
    return *this;
  }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer();

  // Throws std::bad_alloc when the buffer cannot grow; it is then unchanged.
  void append(std::string_view bytes);
  // Empties the buffer. The pages a line used past the first kKeptBytes go back to the system,
  // so that one very long line does not keep its memory for the rest of the reading; the next
  // such line maps them again. Shorter lines keep theirs: mapping fresh pages costs a fault and
  // their zeroing, for every line.
  void clear() noexcept;

  std::string_view view() const noexcept { return std::string_view(data_, size_); }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  void swap(LineBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace loomwise
