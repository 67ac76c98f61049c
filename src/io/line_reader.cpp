#include "io/line_reader.hpp"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace loomwise {

const char* compression_name(Compression compression) noexcept {
  return compression == Compression::gzip ? "gzip" : "plain";
}

namespace {

constexpr unsigned kGzipChunk = 65536;              // bytes asked of gzgets per call
constexpr unsigned kGzipInternalBuffer = 1u << 17;  // zlib's own input/output buffers
constexpr std::size_t kPlainBuffer = 1u << 18;

}  // namespace

struct LineReader::State {
  Compression compression = Compression::plain;
  std::vector<char> plain_buffer;  // must outlive the stream that uses it
  std::ifstream stream;
  gzFile gz = nullptr;
  std::unique_ptr<char[]> chunk;

  ~State() {
    if (gz != nullptr) gzclose(gz);
  }
};

LineReader::LineReader(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  unsigned char magic[2] = {0, 0};
  std::streamsize got = 0;
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe.is_open()) throw std::runtime_error("cannot open input");
    probe.read(reinterpret_cast<char*>(magic), 2);
    got = probe.gcount();
  }
  if (got == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
    state_->compression = Compression::gzip;
#ifdef _WIN32
    state_->gz = gzopen_w(path.c_str(), "rb");
#else
    state_->gz = gzopen(path.c_str(), "rb");
#endif
    if (state_->gz == nullptr) throw std::runtime_error("cannot open gzip input");
    gzbuffer(state_->gz, kGzipInternalBuffer);
    state_->chunk.reset(new char[kGzipChunk]);
  } else {
    state_->compression = Compression::plain;
    state_->plain_buffer.resize(kPlainBuffer);
    state_->stream.rdbuf()->pubsetbuf(state_->plain_buffer.data(),
                                      static_cast<std::streamsize>(state_->plain_buffer.size()));
    state_->stream.open(path, std::ios::binary);
    if (!state_->stream.is_open()) throw std::runtime_error("cannot open input");
  }
}

LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;
LineReader::~LineReader() = default;

Compression LineReader::compression() const noexcept { return state_->compression; }

bool LineReader::read(std::string& line) {
  line.clear();
  State& s = *state_;
  if (s.compression == Compression::plain) {
    std::getline(s.stream, line, '\n');
    return !s.stream.fail();
  }
  char* buffer = s.chunk.get();
  while (gzgets(s.gz, buffer, static_cast<int>(kGzipChunk)) != nullptr) {
    // gzgets stops after a line feed or when the buffer is full; a NUL inside the line ends
    // the chunk early, as no input format here allows NUL bytes.
    line.append(buffer, std::strlen(buffer));
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return true;
    }
  }
  if (!line.empty()) return true;
  int code = Z_OK;
  const char* message = gzerror(s.gz, &code);
  if (code == Z_OK || code == Z_STREAM_END) return false;
  throw std::runtime_error(message != nullptr ? message : "gzip read error");
}

}  // namespace loomwise
