// Inflates gzip data, one member after another (BGZF is many small members), from an InputFile.
// Built on ISA-L's inflate when the build found it, otherwise on zlib's; both give the same
// bytes and the same failures. BGZF data in a regular file is inflated several members at once
// when more than one thread is allowed; the bytes, the faults and where they come are those of
// the serial reading, which takes over at the first member that is not a sound BGZF member. Every
// member's header, body and trailer (CRC-32 and length) are checked, and whatever follows a member
// must be another valid member, or zero bytes up to the end (padding, which gzip ignores too):
// damage anywhere is an error, never an early end of input.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "io/input_file.hpp"

namespace loomwise {

class GzipDecoder {
 public:
  // `input` must outlive the decoder; its first bytes have been probed as the gzip magic.
  // `threads` (the calling thread's included) may inflate BGZF members at once; the decoder
  // starts the others itself, and stops them when it is destroyed.
  explicit GzipDecoder(InputFile& input, unsigned threads = 1);
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder();

  // Inflates into out[0, capacity) and returns the bytes written, fewer than `capacity` only at
  // the end of the data (0 once it is reached) or when a pipe has given nothing more yet. Throws
  // InputError "<file>: <reason>" for damaged data ("<file>: unexpected end of file" for a
  // stream cut short) and the input's read errors; bytes inflated before the damage are returned
  // first, and the call after them throws. `stop` is passed on to the input (see InputFile::read).
  std::size_t inflate(char* out, std::size_t capacity, const std::atomic<bool>* stop);

  // Whether the members are being inflated several at once (from the first inflate() on, until
  // the serial reading takes over).
  bool by_members() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Inflates the one whole gzip member held in in[0, in_size) into out[0, capacity) and returns
// the bytes written; its header, body and trailer (CRC-32 and length) are checked. Throws
// InputError with the inflater's reason for damage, "unexpected end of file" for a member cut
// short, "trailing garbage after compressed data" when bytes follow it, and "the block
// inflates to more bytes than it may" when its output would pass `capacity`.
std::size_t inflate_member(const unsigned char* in, std::size_t in_size, char* out,
                           std::size_t capacity);

// "isa-l" or "zlib": the inflate library this build uses.
const char* gzip_library() noexcept;

}  // namespace loomwise
