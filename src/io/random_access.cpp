#include "io/random_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/input_error.hpp"
#include "io/gzip_decoder.hpp"
#include "io/input_file.hpp"

namespace loomwise {
namespace {

constexpr std::size_t kPollBytes = std::size_t{16} << 20;
constexpr std::size_t kHeaderBytes = 18;          // a BGZF block's gzip header with its BC field
constexpr std::size_t kMaxBlockBytes = 1u << 16;  // compressed or not
// A read longer than this is inflated as a stream from its first block (ISA-L where the build
// has it) instead of block by block through the cache.
constexpr std::size_t kStreamBytes = std::size_t{1} << 20;
constexpr int kUnlistedBlocks = 2;

std::string system_error_text(int error) { return std::strerror(error); }

[[noreturn]] void throw_read_error(int error) {
  throw InputError("cannot read input: " + system_error_text(error));
}

std::uint64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

class Descriptor {
 public:
  explicit Descriptor(const std::filesystem::path& path, const char* what)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw InputError(std::string(what) + ": " + system_error_text(errno));
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // Up to `n` bytes at `offset`; fewer only at the end of the file.
  std::size_t pread_fully(char* to, std::size_t n, std::uint64_t offset) const {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, to + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        throw_read_error(errno);
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  std::uint64_t size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw_read_error(errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  int fd_;
};

bool is_bgzf_header(const unsigned char* h) {
  return h[0] == 0x1F && h[1] == 0x8B && h[2] == 8 && (h[3] & 4) != 0 &&
         little_endian(h + 10, 2) == 6 && h[12] == 'B' && h[13] == 'C' &&
         little_endian(h + 14, 2) == 2;
}

// One block where the .gzi puts it: its offsets in both coordinates.
struct Block {
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
};

[[noreturn]] void disagrees(const char* what) {
  throw InputError(std::string("the .gzi index disagrees with the file (") + what + ")");
}

}  // namespace

RandomAccessKind random_access_kind(const std::filesystem::path& path) {
  const Descriptor file(path, "cannot open input");
  unsigned char head[kHeaderBytes] = {};
  const std::size_t got = file.pread_fully(reinterpret_cast<char*>(head), kHeaderBytes, 0);
  if (got == kHeaderBytes && is_bgzf_header(head)) return RandomAccessKind::bgzf;
  if (got >= 2 && head[0] == 0x1F && head[1] == 0x8B) return RandomAccessKind::gzip;
  InputFile probe(path, false);
  return probe.probe() == Magic::text ? RandomAccessKind::plain : RandomAccessKind::other;
}

struct RandomAccessFile::State {
  State(const std::filesystem::path& file_path, Descriptor fd) : path(file_path), file(std::move(fd)) {}

  std::filesystem::path path;
  Descriptor file;
  bool bgzf = false;
  std::uint64_t compressed_size = 0;
  std::vector<Block> blocks;  // from the .gzi, the first block's (0, 0) in front
  // The last block inflated: the probe reads a few bytes at every record boundary, and several
  // boundaries often lie in one block.
  std::uint64_t cached_at = UINT64_MAX;  // compressed offset, UINT64_MAX for none
  std::uint64_t cached_next = 0;         // compressed offset of the block after it
  std::string cached;
  std::string compressed;
  std::unique_ptr<InputFile> stream;  // for long reads

  void load_gzi(const std::filesystem::path& gzi);
  void inflate_block(std::uint64_t at);
  void check_block_start(std::size_t index);
  void read_blocks(std::uint64_t offset, std::size_t n, std::string& out);
  void stream_blocks(std::uint64_t offset, std::size_t n, std::string& out,
                     const std::function<void()>& poll);
};

void RandomAccessFile::State::load_gzi(const std::filesystem::path& gzi) {
  const Descriptor index(gzi, "the .gzi index cannot be read");
  const std::uint64_t size = index.size();
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1ull << 40)), '\0');
  if (index.pread_fully(bytes.data(), bytes.size(), 0) != bytes.size() || bytes.size() < 8) {
    throw InputError("the .gzi index is malformed");
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint64_t count = little_endian(p, 8);
  if (count > (bytes.size() - 8) / 16 || bytes.size() != 8 + count * 16) {
    throw InputError("the .gzi index is malformed");
  }
  blocks.reserve(static_cast<std::size_t>(count) + 1);
  blocks.push_back(Block{});
  for (std::uint64_t i = 0; i < count; ++i) {
    Block b{little_endian(p + 8 + 16 * i, 8), little_endian(p + 16 + 16 * i, 8)};
    const Block& before = blocks.back();
    if (b.compressed <= before.compressed || b.uncompressed < before.uncompressed ||
        b.compressed >= compressed_size ||
        b.uncompressed - before.uncompressed > kMaxBlockBytes) {
      throw InputError("the .gzi index is malformed");
    }
    blocks.push_back(b);
  }
}

// Reads and inflates the block at compressed offset `at` into the cache, checking its header,
// its CRC-32 and its length.
void RandomAccessFile::State::inflate_block(std::uint64_t at) {
  if (cached_at == at) return;
  cached_at = UINT64_MAX;
  unsigned char header[kHeaderBytes];
  if (file.pread_fully(reinterpret_cast<char*>(header), kHeaderBytes, at) != kHeaderBytes ||
      !is_bgzf_header(header)) {
    disagrees("no BGZF block starts where a block should");
  }
  const std::size_t size = static_cast<std::size_t>(little_endian(header + 16, 2)) + 1;
  compressed.resize(size);
  if (size < kHeaderBytes + 8 || file.pread_fully(compressed.data(), size, at) != size) {
    throw InputError(path.string() + ": unexpected end of file");
  }
  cached.resize(kMaxBlockBytes + 1);
  std::size_t got = 0;
  try {
    got = inflate_member(reinterpret_cast<const unsigned char*>(compressed.data()), size,
                         cached.data(), cached.size());
  } catch (const InputError& e) {
    throw InputError(path.string() + ": " + e.what());
  }
  if (got > kMaxBlockBytes) throw InputError(path.string() + ": a BGZF block is too long");
  cached.resize(got);
  cached_at = at;
  cached_next = at + size;
}

// The block the .gzi names at `index` starts a block, and the block before it (whose length
// its last four bytes hold) ends there in the uncompressed bytes too.
void RandomAccessFile::State::check_block_start(std::size_t index) {
  const Block& b = blocks[index];
  unsigned char header[kHeaderBytes];
  if (file.pread_fully(reinterpret_cast<char*>(header), kHeaderBytes, b.compressed) !=
          kHeaderBytes ||
      !is_bgzf_header(header)) {
    disagrees("no BGZF block starts where a block should");
  }
  if (index == 0) return;
  unsigned char length[4];
  if (file.pread_fully(reinterpret_cast<char*>(length), 4, b.compressed - 4) != 4 ||
      little_endian(length, 4) != b.uncompressed - blocks[index - 1].uncompressed) {
    disagrees("a block does not start where the blocks before it end");
  }
}

void RandomAccessFile::State::read_blocks(std::uint64_t offset, std::size_t n, std::string& out) {
  out.clear();
  // The last block that starts at or before the offset.
  std::size_t i = static_cast<std::size_t>(
      std::upper_bound(blocks.begin(), blocks.end(), offset,
                       [](std::uint64_t o, const Block& b) { return o < b.uncompressed; }) -
      blocks.begin() - 1);
  if (i > 0 && cached_at != blocks[i].compressed) check_block_start(i);
  std::uint64_t at = blocks[i].compressed;
  std::uint64_t start = blocks[i].uncompressed;
  // The .gzi lists every block but the first, so past its last entry lie the last block of
  // data and the empty one that marks the end; a .gzi that lists fewer would make every read
  // inflate the file from where its list ends.
  int unlisted = 0;
  while (out.size() < n && at < compressed_size) {
    if (i + 1 == blocks.size() && at != blocks[i].compressed && ++unlisted > kUnlistedBlocks) {
      disagrees("the file has blocks that the .gzi index does not list");
    }
    inflate_block(at);
    if (i + 1 < blocks.size() && blocks[i + 1].compressed == cached_next) {
      if (blocks[i + 1].uncompressed != start + cached.size()) {
        disagrees("a block is not as long as the index says");
      }
    } else if (i + 1 < blocks.size()) {
      disagrees("a block does not end where the next one starts");
    }
    if (offset < start + cached.size()) {
      const std::size_t from = static_cast<std::size_t>(std::max(offset, start) - start);
      out.append(cached, from, std::min(cached.size() - from, n - out.size()));
    }
    start += cached.size();
    at = cached_next;
    if (i + 1 < blocks.size()) ++i;
  }
}

void RandomAccessFile::State::stream_blocks(std::uint64_t offset, std::size_t n, std::string& out,
                                            const std::function<void()>& poll) {
  const std::size_t i = static_cast<std::size_t>(
      std::upper_bound(blocks.begin(), blocks.end(), offset,
                       [](std::uint64_t o, const Block& b) { return o < b.uncompressed; }) -
      blocks.begin() - 1);
  check_block_start(i);
  if (!stream) stream = std::make_unique<InputFile>(path, false);
  stream->seek(blocks[i].compressed);
  if (stream->probe() != Magic::gzip) disagrees("no BGZF block starts where a block should");
  GzipDecoder decoder(*stream);
  // The part of the first block before the offset, inflated and dropped.
  std::size_t skip = static_cast<std::size_t>(offset - blocks[i].uncompressed);
  out.resize(std::max<std::size_t>(skip, 1));
  while (skip > 0) {
    const std::size_t got = decoder.inflate(out.data(), skip, nullptr);
    if (got == 0) {
      out.clear();
      return;
    }
    skip -= got;
  }
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    if (poll && got > 0) poll();
    const std::size_t r = decoder.inflate(out.data() + got, std::min(n - got, kPollBytes), nullptr);
    if (r == 0) break;
    got += r;
  }
  out.resize(got);
}

RandomAccessFile::RandomAccessFile(const std::filesystem::path& path, bool bgzf,
                                   const std::filesystem::path& gzi)
    : state_(std::make_unique<State>(path, Descriptor(path, "cannot open input"))) {
  state_->bgzf = bgzf;
  if (!bgzf) return;
  state_->compressed_size = state_->file.size();
  state_->load_gzi(gzi);
}

RandomAccessFile::~RandomAccessFile() = default;
RandomAccessFile::RandomAccessFile(RandomAccessFile&&) noexcept = default;
RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&&) noexcept = default;

void RandomAccessFile::read(std::uint64_t offset, std::size_t n, std::string& out,
                            const std::function<void()>& poll) {
  State& s = *state_;
  if (s.bgzf) {
    if (n > kStreamBytes) {
      s.stream_blocks(offset, n, out, poll);
    } else {
      s.read_blocks(offset, n, out);
    }
    return;
  }
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    if (poll && got > 0) poll();
    const std::size_t want = std::min(n - got, kPollBytes);
    const std::size_t r = s.file.pread_fully(out.data() + got, want, offset + got);
    got += r;
    if (r < want) break;
  }
  out.resize(got);
}

}  // namespace loomwise
