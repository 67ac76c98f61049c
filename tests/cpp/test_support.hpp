// Small helpers shared by the engine tests: scratch directories, files written by the test
// itself (plain or gzip), and the locations of the fixtures and of the shared real data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/diagnostics.hpp"

namespace loomwise::test {

// A fresh directory under the system temporary directory, removed with everything in it when
// the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the entries directly inside the directory.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
// Writes `bytes` as one gzip member, or as several concatenated members of at most
// `member_size` bytes each (the BGZF layout) when member_size is not 0.
void write_gzip(const std::filesystem::path& path, std::string_view bytes,
                std::size_t member_size = 0);
std::string read_file(const std::filesystem::path& path);

std::filesystem::path fixture(const std::string& name);
// The shared real data folder, or an empty path when it is absent.
std::filesystem::path shared_data();

// One diagnostic on one line, every field that is set: category|code|message, then (when
// asked) the file name, line=, id=, pos=, sym='', and the details as key=value in key order.
std::string describe(const Diagnostic& d, bool with_file_name = false);

// Descriptors of process `pid` ("self" for this one) that hold a file whose name, inside
// `directory`, has been removed: as /proc paths, through which the file can still be read.
std::vector<std::filesystem::path> unlinked_files_held(const std::string& pid,
                                                       const std::filesystem::path& directory);

// Whether a run left nothing behind in `directory`: no entry in it, and no file of it still held
// open by this process. Spools have no name from the start, so only the second can show one
// that was not given back.
bool nothing_left(const std::filesystem::path& directory);

// Runs `body` in a forked child process and returns the text it returned; when the child ends
// otherwise, "ended by signal N" or "exit status N". An exception in `body` becomes
// "exception: <what>". The calling process must have no other thread running.
std::string in_child(const std::function<std::string()>& body);

// Whether thread `tid` of this process is in a blocking wait (a sleeping call), from /proc: what
// a test waits for before it wakes the thread, so that the wake-up is what the test exercises.
// False where /proc does not tell.
bool thread_blocked(int tid);

// Writes `bytes` into the named pipe `fifo` from a thread of its own, in small pieces, once a
// reader opens it; with `hold_open`, keeps its end open until the object goes away.
class PipeWriter {
 public:
  PipeWriter(const std::filesystem::path& fifo, std::string bytes, bool hold_open = false);
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

 private:
  std::promise<void> release_;  // before thread_: the thread waits on its future
  std::thread thread_;
};

// Deterministic pseudo-random bases (A, C, G, T) from a seed.
std::string random_bases(std::size_t length, unsigned seed);

}  // namespace loomwise::test

// Skips the current test when the shared real data folder is absent.
#define LOOMWISE_REQUIRE_SHARED_DATA()                                             \
  do {                                                                             \
    if (::loomwise::test::shared_data().empty()) GTEST_SKIP() << "no shared data"; \
  } while (0)
