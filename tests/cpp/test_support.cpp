/*
 * Gives tests files, child processes and threads whose state they control, and ways to see what a
 * run left behind. Compressed input is built in memory and then goes through the same writer as
 * plain input. Leftovers are sought in two places: as names in a directory, and as descriptors
 * under /proc that still hold unlinked files. The child-process and named-pipe helpers depend on
 * the order in which pipe ends are opened, closed and waited for, and a changed order can block a
 * test forever.
 */
#include "test_support.hpp"

#include <zlib.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace loomwise::test {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id separates test programs running at the same time, the atomic counter
    // separates objects within one program, and the random part avoids leftovers of an earlier
    // process that had the same id.
    auto candidate = fs::temp_directory_path() /
                     ("loomwise-test-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
    // create_directory returns false when the directory already exists, so a taken name leads to
    // another attempt and an existing directory is not adopted, which matters because the
    // destructor deletes everything inside.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
  return names;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_gzip(const fs::path& path, std::string_view bytes, std::size_t member_size) {
  std::string out;
  auto compress_member = [&out](std::string_view part) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
    // deflateBound leaves room for the whole member, so the single Z_FINISH call is expected to
    // reach Z_STREAM_END; no loop supplies more output.
    std::string buffer(deflateBound(&zs, part.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    zs.avail_in = static_cast<uInt>(part.size());
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    buffer.resize(zs.total_out);
    deflateEnd(&zs);
    out += buffer;
  };
  // Empty input still needs one member, as the loop below would produce none and leave a file of
  // zero bytes. Ten bytes with member_size 4 become members of 4, 4 and 2 bytes.
  if (member_size == 0 || bytes.empty()) {
    compress_member(bytes);
  } else {
    for (std::size_t at = 0; at < bytes.size(); at += member_size)
      compress_member(bytes.substr(at, member_size));
  }
  write_file(path, out);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path fixture(const std::string& name) { return fs::path(LOOMWISE_FIXTURES) / name; }

fs::path shared_data() {
  const fs::path dir(LOOMWISE_SHARED_DATA);
  std::error_code ec;
  // With the error code, a missing folder yields false rather than an exception, so callers see an
  // empty path and can skip.
  return fs::is_directory(dir, ec) ? fs::canonical(dir) : fs::path();
}

std::string describe(const Diagnostic& d, bool with_file_name) {
  std::string out = std::string(category_name(d.category)) + "|" + d.code + "|" + d.message;
  // Only the last path component goes in, so this field does not change with the scratch
  // directory.
  if (with_file_name) out += "|" + (d.path ? d.path->filename().string() : std::string("no path"));
  if (d.line) out += "|line=" + std::to_string(*d.line);
  if (d.identifier) out += "|id=" + *d.identifier;
  if (d.position) out += "|pos=" + std::to_string(*d.position);
  if (d.symbol) out += "|sym='" + *d.symbol + "'";
  for (const auto& [key, value] : d.details) out += "|" + key + "=" + value;
  return out;
}

std::vector<fs::path> unlinked_files_held(const std::string& pid, const fs::path& directory) {
  // Joining an empty name adds a trailing separator: /tmp/a becomes /tmp/a/, which a file under
  // /tmp/ab does not match.
  const std::string prefix = (directory / "").string();
  const std::string suffix = " (deleted)";
  std::vector<fs::path> held;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(entry.path(), link_ec).string();
    // A descriptor can vanish between the listing and the reading of its link, hence the skip on
    // error. The length test keeps the subtraction below from wrapping and the prefix and suffix
    // from overlapping.
    if (link_ec || target.size() < prefix.size() + suffix.size()) continue;
    if (target.compare(0, prefix.size(), prefix) == 0 &&
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
      held.push_back(entry.path());
    }
  }
  return held;
}

bool nothing_left(const fs::path& directory) {
  return fs::is_empty(directory) && unlinked_files_held("self", directory).empty();
}

std::string in_child(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(channel[0]);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    }
    // write may take only part of the text, so the loop goes on from there. A failed write ends
    // the child with status 3, which the parent returns as "exit status 3".
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t put = ::write(channel[1], text.data() + done, text.size() - done);
      if (put <= 0) ::_exit(3);
      done += static_cast<std::size_t>(put);
    }
    ::_exit(0);  // no exit handlers or static destructors of the parent's state
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  // Reading comes before waitpid: a child with more text than the pipe holds would block in write
  // while the parent waited for its exit. End of file arrives only because the parent has closed
  // its own write end.
  for (;;) {
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return text;
}

bool thread_blocked(int tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string pid, name, state;
  // The name is in parentheses and has no space in the threads of these tests.
  stat >> pid >> name >> state;
  // S is interruptible sleep. If the stat file cannot be opened, state stays empty and the answer
  // is false.
  return state == "S";
}

std::string random_bases(std::size_t length, unsigned seed) {
  static const char kBases[4] = {'A', 'C', 'G', 'T'};
  std::mt19937_64 rng(seed);
  std::string s(length, 'A');
  // The low two bits choose the base, so a draw of 6 gives index 2, G. The standard fixes the
  // sequence of mt19937_64, so a seed gives the same bases everywhere.
  for (std::size_t i = 0; i < length; ++i) s[i] = kBases[rng() & 3];
  return s;
}

// The thread owns copies of the path and the bytes, so the caller's may go away at once. A reader
// must open the pipe at some point, or the destructor waits forever for the thread.
PipeWriter::PipeWriter(const std::filesystem::path& fifo, std::string bytes, bool hold_open)
    : thread_([fifo, bytes = std::move(bytes), hold_open, released = release_.get_future()] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
        if (fd < 0) return;
        for (std::size_t at = 0; at < bytes.size();) {
          const ssize_t put =
              ::write(fd, bytes.data() + at, std::min<std::size_t>(4093, bytes.size() - at));
          if (put <= 0) break;
          at += static_cast<std::size_t>(put);
        }
        // Keeping the descriptor open withholds end of file from the reader, which then blocks
        // once it has drained the bytes.
        if (hold_open) released.wait();
        ::close(fd);
      }) {}

PipeWriter::~PipeWriter() {
  // The release must precede the join, because a thread holding the pipe open ends only after it.
  release_.set_value();
  thread_.join();
}

}  // namespace loomwise::test
