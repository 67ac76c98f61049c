#include "io/gzip_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "core/input_error.hpp"

#ifdef LOOMWISE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace loomwise {
namespace {

// Compressed bytes asked of the file per read: one system call brings in several blocks' worth
// of output.
constexpr std::size_t kInputBytes = std::size_t{1} << 19;

// One call of the library's inflate over the pending input into the given output.
struct Step {
  bool member_end = false;
  const char* error = nullptr;  // a reason in zlib's words, or nullptr
};

#ifdef LOOMWISE_HAVE_ISAL

class Inflater {
 public:
  Inflater() { start(); }

  void start() {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;  // parse the header, check CRC-32 and length after the body
  }

  Step step(unsigned char*& in, std::size_t& in_size, unsigned char*& out, std::size_t& out_size) {
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    state_.next_in = in;
    state_.avail_in = static_cast<std::uint32_t>(std::min(in_size, kMax));
    state_.next_out = out;
    state_.avail_out = static_cast<std::uint32_t>(std::min(out_size, kMax));
    const std::size_t in_before = state_.avail_in;
    const std::size_t out_before = state_.avail_out;
    const int rc = isal_inflate(&state_);
    in += in_before - state_.avail_in;
    in_size -= in_before - state_.avail_in;
    out += out_before - state_.avail_out;
    out_size -= out_before - state_.avail_out;
    Step s;
    if (rc != ISAL_DECOMP_OK) {
      s.error = reason(rc);
    } else if (state_.block_state == ISAL_BLOCK_FINISH) {
      s.member_end = true;
    }
    return s;
  }

 private:
  static const char* reason(int rc) {
    switch (rc) {
      case ISAL_INVALID_WRAPPER: return "incorrect header check";
      case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
      case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
      case ISAL_INVALID_BLOCK: return "invalid block";
      case ISAL_INVALID_SYMBOL: return "invalid code";
      case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
      case ISAL_NEED_DICT: return "need dictionary";
      default: return "invalid compressed data";
    }
  }

  inflate_state state_;
};

#else

class Inflater {
 public:
  Inflater() {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    stream_.next_in = Z_NULL;
    stream_.avail_in = 0;
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) throw std::bad_alloc();  // gzip wrapper only
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  void start() { inflateReset(&stream_); }

  Step step(unsigned char*& in, std::size_t& in_size, unsigned char*& out, std::size_t& out_size) {
    constexpr std::size_t kMax = std::numeric_limits<uInt>::max();
    stream_.next_in = in;
    stream_.avail_in = static_cast<uInt>(std::min(in_size, kMax));
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(std::min(out_size, kMax));
    const std::size_t in_before = stream_.avail_in;
    const std::size_t out_before = stream_.avail_out;
    const int rc = ::inflate(&stream_, Z_NO_FLUSH);
    in += in_before - stream_.avail_in;
    in_size -= in_before - stream_.avail_in;
    out += out_before - stream_.avail_out;
    out_size -= out_before - stream_.avail_out;
    Step s;
    switch (rc) {
      case Z_STREAM_END: s.member_end = true; break;
      case Z_OK:
      case Z_BUF_ERROR: break;  // no progress possible now: the caller sees none was made
      case Z_NEED_DICT: s.error = "need dictionary"; break;
      case Z_MEM_ERROR: throw std::bad_alloc();
      default: s.error = stream_.msg != nullptr ? stream_.msg : "invalid compressed data";
    }
    return s;
  }

 private:
  z_stream stream_;
};

#endif

}  // namespace

struct GzipDecoder::Impl {
  explicit Impl(InputFile& file) : input(file), buffer(new unsigned char[kInputBytes]) {}

  InputFile& input;
  std::unique_ptr<unsigned char[]> buffer;
  unsigned char* next = nullptr;  // unread compressed bytes: [next, next + available)
  std::size_t available = 0;
  bool input_end = false;
  bool member_open = false;  // some bytes of the current member went to the inflater
  bool started = false;      // a member was opened before, so the inflater needs a reset
  bool padding = false;      // zero bytes followed the last member
  std::string failure;       // met after bytes that were still to be returned
  Inflater inflater;
};

GzipDecoder::GzipDecoder(InputFile& input) : impl_(std::make_unique<Impl>(input)) {}
GzipDecoder::~GzipDecoder() = default;

std::size_t GzipDecoder::inflate(char* out, std::size_t capacity, const std::atomic<bool>* stop) {
  Impl& s = *impl_;
  if (!s.failure.empty()) throw InputError(s.failure);
  auto* at = reinterpret_cast<unsigned char*>(out);
  std::size_t room = capacity;
  const auto produced = [&] { return capacity - room; };
  // Damage met after some output: hand out that output now and the error on the next call.
  const auto fail = [&](const char* reason) -> std::size_t {
    std::string message = s.input.name() + ": " + reason;
    if (produced() == 0) throw InputError(message);
    s.failure = std::move(message);
    return produced();
  };
  while (room > 0) {
    if (s.available == 0 && !s.input_end) {
      // A pipe's writer may pause for as long as it likes: hand on what is inflated first.
      if (produced() > 0 && s.input.is_pipe()) break;
      std::size_t got = 0;
      try {
        got = s.input.read(reinterpret_cast<char*>(s.buffer.get()), kInputBytes, stop);
      } catch (const InputError& e) {
        if (produced() == 0) throw;
        s.failure = e.what();
        return produced();
      }
      s.next = s.buffer.get();
      s.available = got;
      s.input_end = got == 0;
    }
    if (!s.member_open) {
      // Between members: the end of the data is a clean end; anything else must be a member,
      // except zero bytes up to the end, which some writers and tapes add and gzip ignores.
      if (s.available == 0) break;
      if (s.padding || (s.started && s.next[0] == 0)) {
        s.padding = true;
        unsigned char* const end = s.next + s.available;
        s.next = std::find_if(s.next, end, [](unsigned char c) { return c != 0; });
        s.available = static_cast<std::size_t>(end - s.next);
        if (s.available == 0) continue;
        return fail("trailing garbage after compressed data");
      }
      // Reserved flags mean a header this reader cannot know; zlib refuses them, ISA-L would
      // not. (A header split across two reads is left to the inflater.)
      if (s.available >= 4 && s.next[0] == 0x1F && s.next[1] == 0x8B && (s.next[3] & 0xE0) != 0) {
        return fail("unknown header flags set");
      }
      if (s.started) s.inflater.start();
      s.started = true;
      s.member_open = true;
    }
    const std::size_t in_before = s.available;
    const std::size_t out_before = room;
    const Step step = s.inflater.step(s.next, s.available, at, room);
    if (step.error != nullptr) return fail(step.error);
    if (step.member_end) {
      s.member_open = false;
      continue;
    }
    if (s.available == in_before && room == out_before) {
      // No progress: the inflater wants more input than there is.
      if (s.available > 0) return fail("invalid compressed data");
      if (s.input_end) return fail("unexpected end of file");
    }
  }
  return produced();
}

std::size_t inflate_member(const unsigned char* in, std::size_t in_size, char* out,
                           std::size_t capacity) {
  Inflater inflater;
  auto* next = const_cast<unsigned char*>(in);  // the inflaters take non-const pointers only
  std::size_t available = in_size;
  auto* at = reinterpret_cast<unsigned char*>(out);
  std::size_t room = capacity;
  while (true) {
    const std::size_t in_before = available;
    const std::size_t out_before = room;
    const Step step = inflater.step(next, available, at, room);
    if (step.error != nullptr) throw InputError(step.error);
    if (step.member_end) break;
    if (available == in_before && room == out_before) {
      if (room == 0) throw InputError("the block inflates to more bytes than it may");
      throw InputError("unexpected end of file");
    }
  }
  if (available != 0) throw InputError("trailing garbage after compressed data");
  return capacity - room;
}

const char* gzip_library() noexcept {
#ifdef LOOMWISE_HAVE_ISAL
  return "isa-l";
#else
  return "zlib";
#endif
}

}  // namespace loomwise
