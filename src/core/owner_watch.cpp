/*
 * Ties this process to its owner by a detached thread that waits, removes the folder and then ends
 * the process, in that order because nothing runs after the signal.
 */
#include "core/owner_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace loomwise {
namespace {

// Signal 0 is never delivered and just tests for the process; EPERM means it exists but may not be
// signalled.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void wait_for_end(pid_t owner) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, owner, 0));
  if (fd >= 0) {
    struct pollfd ended {fd, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return;
  }
  // ESRCH means the owner has already gone; other failures, such as a kernel without the call,
  // fall through to the polling loop.
  if (errno == ESRCH) return;
#endif
  while (alive(owner)) ::sleep(1);
}

// SIGTERM's default action, raised on this thread where it cannot be blocked or handled.
[[noreturn]] void end_by_sigterm() {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGTERM, &fallback, nullptr);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  ::raise(SIGTERM);
  for (;;) ::kill(::getpid(), SIGKILL);
}

}  // namespace

void end_with_owner(pid_t owner, const std::filesystem::path& folder) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // The thread inherits the mask in force when it is made.
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  // The old mask must come back on both paths, or the calling thread would go on blocking signals.
  try {
    std::thread([owner, folder] {
      wait_for_end(owner);
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      end_by_sigterm();
    }).detach();
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace loomwise
