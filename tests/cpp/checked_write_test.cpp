#include "core/checked_write.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support.hpp"

namespace loomwise {
namespace {

TEST(CheckedWrite, WritesEveryByteThroughSmallBuffer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Capacity 4 against appends of 2, 6 and 1 bytes: the second alone exceeds the buffer, and the
  // last needs the flush.
  CheckedWriter writer(fds[1], 4);
  writer.append("ab");
  writer.append("cdefgh");
  writer.append("i");
  ASSERT_TRUE(writer.flush());
  ::close(fds[1]);
  char buffer[32];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "abcdefghi");
  EXPECT_EQ(writer.written(), 9u);
}

TEST(CheckedWrite, ClosedReaderIsEpipeNotASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Must be in place before the write: by default SIGPIPE would end the whole test process.
  const QuietWriteSignals quiet;
  CheckedWriter writer(fds[1]);
  writer.append("lost");
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(writer.error(), EPIPE);
  writer.append("more");  // nothing more is tried after a failure
  EXPECT_FALSE(writer.flush());
  ::close(fds[1]);
}

volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void note_interrupt(int) { g_interrupted = 1; }

// Whether the pipe whose ends are `fds` holds as much as it can.
bool pipe_full(const int fds[2]) {
  int held = 0;
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  return ::ioctl(fds[0], FIONREAD, &held) == 0 && capacity > 0 && held >= capacity;
}

// A write blocked on a reader that never reads is ended by one interrupt, whose handler asked
// for restarted calls: the write returns what it had written so far, and the writer's poll sees
// the interrupt and stops.
TEST(CheckedWrite, InterruptEndsABlockedWrite) {
  if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no /proc";
  const std::string ended = test::in_child([] {
    struct sigaction handler {};
    handler.sa_handler = note_interrupt;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGINT, &handler, nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return std::string("no pipe");
    const QuietWriteSignals quiet;
    const pthread_t writer_thread = ::pthread_self();
    const pid_t writer_tid = ::gettid();
    // Once the writer is blocked in its write: the pipe is full and the thread waits.
    std::thread sender([&] {
      sigset_t all;
      sigfillset(&all);
      ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
      while (!pipe_full(fds) || !test::thread_blocked(writer_tid)) std::this_thread::yield();
      ::pthread_kill(writer_thread, SIGINT);
    });
    std::string outcome = "written";
    try {
      CheckedWriter writer(fds[1], 1 << 20, [] {
        if (g_interrupted) throw std::runtime_error("interrupted");
      });
      writer.append(std::string(4 << 20, 'x'));
      writer.flush();
    } catch (const std::runtime_error& e) {
      outcome = e.what();
    }
    sender.join();
    return outcome;
  });
  EXPECT_EQ(ended, "interrupted");
}

TEST(CheckedWrite, FullDeviceIsReported) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  CheckedWriter writer(fd);
  writer.append(std::string(10000, 'x'));
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(writer.error(), ENOSPC);
  ::close(fd);
}

TEST(CheckedWrite, PathKinds) {
  const test::ScratchDir dir;
  const auto file = dir / "file";
  test::write_file(file, "");
  std::filesystem::create_symlink(file, dir / "link");
  std::filesystem::create_symlink(dir / "none", dir / "dangling");
  std::filesystem::create_directory_symlink(dir.path(), dir / "folder-link");
  // Opening a fifo for reading can block until a writer appears, so its kind has to be found
  // without opening it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    PathKind kind;
  } cases[] = {
      {dir / "none", PathKind::absent},
      {file, PathKind::regular},
      {dir.path(), PathKind::directory},
      {dir / "link", PathKind::symlink_to_regular},
      {dir / "dangling", PathKind::dangling_symlink},
      {dir / "folder-link", PathKind::other},
      {dir / "fifo", PathKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(path_kind(c.path.string()), c.kind) << c.path;
}

}  // namespace
}  // namespace loomwise
