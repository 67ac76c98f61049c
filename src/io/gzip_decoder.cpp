#include "io/gzip_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/input_error.hpp"
#include "io/bgzf_blocks.hpp"
#include "io/block_cache.hpp"

#ifdef LOOMWISE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace loomwise {
namespace {

// Compressed bytes asked of the file per read: one system call brings in several blocks' worth
// of output.
constexpr std::size_t kInputBytes = kCachedBlockBytes;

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
    // Where the inflater stopped is taken from its pointers: after a failure its counts need not
    // agree with them (an input count of 2^32 - 1 has been seen on damaged data).
    unsigned char* const in_end = in + in_size;
    unsigned char* const out_end = out + out_size;
    const int rc = isal_inflate(&state_);
    in = state_.next_in;
    in_size = static_cast<std::size_t>(in_end - in);
    out = state_.next_out;
    out_size = static_cast<std::size_t>(out_end - out);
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
  Impl(InputFile& file, unsigned thread_count)
      : input(file),
        threads(thread_count),
        block(take_cached_block()),
        buffer(reinterpret_cast<unsigned char*>(block.get())) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { give_cached_block(std::move(block)); }

  // Moves the unread bytes to the front of the buffer and reads after them; sets `input_end`
  // when the input has nothing more. Throws the input's InputError, or the one the reading by
  // members met first.
  void refill(const std::atomic<bool>* stop) {
    if (pending_read_error) std::rethrow_exception(std::exchange(pending_read_error, nullptr));
    if (available > 0 && next != buffer) std::memmove(buffer, next, available);
    next = buffer;
    const std::size_t got =
        input.read(reinterpret_cast<char*>(buffer) + available, kInputBytes - available, stop);
    available += got;
    input_end = got == 0;
  }

  InputFile& input;
  unsigned threads;
  std::unique_ptr<char[]> block;  // the compressed input, `buffer` as bytes
  unsigned char* buffer;
  unsigned char* next = nullptr;  // unread compressed bytes: [next, next + available)
  std::size_t available = 0;
  bool input_end = false;
  bool member_open = false;  // some bytes of the current member went to the inflater
  bool started = false;      // a member was opened before, so the inflater needs a reset
  bool padding = false;      // zero bytes followed the last member
  std::string failure;       // met after bytes that were still to be returned
  Inflater inflater;

  // Reading by members: set from the first call on while the data reads as BGZF.
  bool decided = false;
  std::unique_ptr<BgzfInflaters> inflaters;
  std::vector<BgzfInflaters::Job> jobs;
  std::unique_ptr<char[]> stage;  // a member's text that did not fit the caller's room
  std::size_t stage_at = 0;       // what is left of it: [stage_at, stage_end)
  std::size_t stage_end = 0;
  std::exception_ptr pending_read_error;  // for the serial reading, at its next read

  void decide(const std::atomic<bool>* stop);
  std::size_t inflate_blocks(char* out, std::size_t capacity, const std::atomic<bool>* stop);
  std::size_t inflate_serially(char* out, std::size_t capacity, std::size_t before,
                               const std::atomic<bool>* stop);
};

// Whether the data is BGZF in a file that can be read ahead, and more threads are allowed: if so,
// the members are inflated by batches from now on.
void GzipDecoder::Impl::decide(const std::atomic<bool>* stop) {
  Impl& s = *this;
  s.decided = true;
  if (s.threads < 2 || s.input.is_pipe()) return;
  // The first read hands back only the probed bytes: read on until a header is in.
  constexpr std::size_t kHeaderBytes = 18;
  while (s.available < kHeaderBytes && !s.input_end) s.refill(stop);
  if (bgzf_member_size(s.next, s.available) == 0) return;
  s.inflaters = std::make_unique<BgzfInflaters>(s.threads);
  s.stage.reset(new char[kBgzfMostText]);
}

// Inflates whole members by batches into out[0, capacity), handing what is left of a member
// that does not fit on to the next call. Leaves the rest to the serial reading (drops
// `inflaters`) at the first bytes that are not a whole member that inflates soundly: damage,
// a cut, padding, another kind of member. The serial reading then meets them exactly as if it
// had read everything before.
std::size_t GzipDecoder::Impl::inflate_blocks(char* out, std::size_t capacity,
                                              const std::atomic<bool>* stop) {
  Impl& s = *this;
  std::size_t produced = 0;
  if (s.stage_at < s.stage_end) {
    produced = std::min(capacity, s.stage_end - s.stage_at);
    std::memcpy(out, s.stage.get() + s.stage_at, produced);
    s.stage_at += produced;
  }
  while (produced < capacity) {
    s.jobs.clear();
    std::size_t planned = produced;
    unsigned char* scan = s.next;
    std::size_t left = s.available;
    while (true) {
      const std::size_t size = bgzf_member_size(scan, left);
      if (size == 0 || size > left) break;
      const std::size_t text = bgzf_text_size(scan, size);
      if (text > kBgzfMostText) break;
      const bool fits = text <= capacity - planned;
      if (!fits && !s.jobs.empty()) break;
      s.jobs.push_back({scan, size, fits ? out + planned : s.stage.get(), text, false});
      scan += size;
      left -= size;
      if (!fits) break;
      planned += text;
    }
    if (s.jobs.empty()) {
      if (s.available == 0 && s.input_end) return produced;  // the end, between members
      if (s.input_end || s.available == kInputBytes) {
        s.inflaters.reset();
        return produced;
      }
      try {
        s.refill(stop);
      } catch (const InputError&) {
        // The serial reading inflates what is left before it and then fails where it would have.
        s.pending_read_error = std::current_exception();
        s.inflaters.reset();
        return produced;
      }
      continue;
    }
    s.inflaters->run(s.jobs.data(), s.jobs.size());
    for (const BgzfInflaters::Job& job : s.jobs) {
      if (!job.ok) {
        s.available -= static_cast<std::size_t>(job.in - s.next);
        s.next = const_cast<unsigned char*>(job.in);
        s.inflaters.reset();
        return produced;
      }
      s.started = true;
      if (job.out == s.stage.get()) {
        const std::size_t n = std::min(capacity - produced, job.out_size);
        std::memcpy(out + produced, job.out, n);
        s.stage_at = n;
        s.stage_end = job.out_size;
        produced += n;
      } else {
        produced += job.out_size;
      }
    }
    s.next = scan;
    s.available = left;
  }
  return produced;
}

// The serial reading into out[0, capacity), after `before` bytes this call gave already.
std::size_t GzipDecoder::Impl::inflate_serially(char* out, std::size_t capacity, std::size_t before,
                                                const std::atomic<bool>* stop) {
  Impl& s = *this;
  auto* at = reinterpret_cast<unsigned char*>(out);
  std::size_t room = capacity;
  const auto produced = [&] { return capacity - room; };
  // Damage met after some output: hand out that output now and the error on the next call.
  const auto fail = [&](const char* reason) -> std::size_t {
    std::string message = s.input.name() + ": " + reason;
    if (before + produced() == 0) throw InputError(message);
    s.failure = std::move(message);
    return produced();
  };
  while (room > 0) {
    // A member's first bytes are all in before it is opened (see the header flags below), so
    // that what is read does not depend on where the file's reads end.
    if ((s.available == 0 || (!s.member_open && s.available < 4)) && !s.input_end) {
      // A pipe's writer may pause for as long as it likes: hand on what is inflated first.
      if (before + produced() > 0 && s.input.is_pipe()) break;
      try {
        s.refill(stop);
      } catch (const InputError& e) {
        if (before + produced() == 0) throw;
        s.failure = e.what();
        return produced();
      }
      continue;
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
      // not.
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

GzipDecoder::GzipDecoder(InputFile& input, unsigned threads)
    : impl_(std::make_unique<Impl>(input, threads)) {}
GzipDecoder::~GzipDecoder() = default;

bool GzipDecoder::by_members() const noexcept { return impl_->inflaters != nullptr; }

std::size_t GzipDecoder::inflate(char* out, std::size_t capacity, const std::atomic<bool>* stop) {
  Impl& s = *impl_;
  if (!s.failure.empty()) throw InputError(s.failure);
  if (!s.decided) s.decide(stop);
  std::size_t produced = 0;
  if (s.inflaters) {
    produced = s.inflate_blocks(out, capacity, stop);
    if (s.inflaters || produced == capacity || !s.failure.empty()) return produced;
  }
  return produced + s.inflate_serially(out + produced, capacity - produced, produced, stop);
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
