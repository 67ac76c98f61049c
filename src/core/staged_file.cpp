#include "core/staged_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

namespace loomwise {
namespace {

// Named temporary files that a fatal signal must remove, kept where a signal handler can read
// them without allocating or locking.
constexpr int kCleanupSlots = 16;
constexpr std::size_t kNameCapacity = 4096;
char g_cleanup_names[kCleanupSlots][kNameCapacity];
volatile std::sig_atomic_t g_cleanup_used[kCleanupSlots];
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction g_previous[kFatalCount];
bool g_installed[kFatalCount];
int g_slots_in_use = 0;
std::mutex g_cleanup_mutex;

extern "C" void remove_named_files(int signal) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_cleanup_used[i]) ::unlink(g_cleanup_names[i]);
  }
  // Then end as the signal would have: it is blocked while this runs, and delivered with its
  // default action when the handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

sigset_t fatal_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kFatalSignals) sigaddset(&set, signal);
  return set;
}

// The calling thread's catchable signals wait while it lives.
class SignalsHeld {
 public:
  explicit SignalsHeld(const sigset_t& set) { ::pthread_sigmask(SIG_BLOCK, &set, &previous_); }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

sigset_t all_signals() {
  sigset_t set;
  sigfillset(&set);
  return set;
}

// Takes a slot for `name`, installing the handler with the first one; -1 when every slot is
// taken or the name is too long (the file then goes unguarded, as without this handler).
int guard_name(const std::string& name) {
  if (name.size() >= kNameCapacity) return -1;
  const std::lock_guard<std::mutex> lock(g_cleanup_mutex);
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_cleanup_used[i]) continue;
    std::memcpy(g_cleanup_names[i], name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_cleanup_used[i] = 1;
    if (g_slots_in_use++ == 0) {
      struct sigaction handler {};
      handler.sa_handler = remove_named_files;
      handler.sa_mask = fatal_signals();
      for (int s = 0; s < kFatalCount; ++s) {
        ::sigaction(kFatalSignals[s], nullptr, &g_previous[s]);
        // A signal that is ignored or handled by someone else does not end the process here.
        g_installed[s] = g_previous[s].sa_handler == SIG_DFL;
        if (g_installed[s]) ::sigaction(kFatalSignals[s], &handler, nullptr);
      }
    }
    return i;
  }
  return -1;
}

void release_name(int slot) {
  if (slot < 0) return;
  const std::lock_guard<std::mutex> lock(g_cleanup_mutex);
  g_cleanup_used[slot] = 0;
  if (--g_slots_in_use == 0) {
    for (int s = 0; s < kFatalCount; ++s) {
      if (g_installed[s]) ::sigaction(kFatalSignals[s], &g_previous[s], nullptr);
      g_installed[s] = false;
    }
  }
}

// A name for a temporary sibling of `target`, hidden and unlikely to be taken.
std::string temporary_name(const std::string& folder, const std::string& target) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = static_cast<std::uint64_t>(::getpid()) << 40 ^
                    static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(x));
  const std::string base = std::filesystem::path(target).filename().string();
  return folder + "/." + base + "-" + suffix;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

StagedFile::StagedFile(std::string target, Naming naming) : target_(std::move(target)) {
  folder_ = std::filesystem::path(target_).parent_path().string();
  if (folder_.empty()) folder_ = ".";
#ifdef O_TMPFILE
  if (naming == Naming::unnamed_where_possible) {
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Named later through /proc; without it the file could never be named.
    if (fd_ >= 0 && ::access(descriptor_path(fd_).c_str(), F_OK) == 0) {
      unnamed_ = true;
      return;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
#else
  (void)naming;
#endif
  const sigset_t fatal = fatal_signals();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporary_name(folder_, target_);
    // Created and guarded with the fatal signals held, so none comes between the two. Readable
    // by its owner only until commit() gives it the mode it is to have.
    const SignalsHeld held(fatal);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_ = name;
      cleanup_slot_ = guard_name(name);
      return;
    }
    if (errno != EEXIST) break;
  }
  failure_ = {errno, "create"};
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::fail(int error, const char* step) {
  if (failure_.error == 0) failure_ = {error, step};
  discard();
}

void StagedFile::discard() {
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  release_name(cleanup_slot_);
  cleanup_slot_ = -1;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool StagedFile::commit() {
  if (!ok() || fd_ < 0) return false;
  if (::fsync(fd_) != 0) {
    fail(errno, "sync");
    return false;
  }
  struct stat old {};
  if (::stat(target_.c_str(), &old) == 0) {
    // Owner first: changing it may clear the set-id bits that the mode then restores. Another
    // user's file that we may not give away becomes ours, as any new file would.
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int group_only = ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fchmod(fd_, old.st_mode & 07777) != 0) {
      fail(errno, "mode");
      return false;
    }
  } else if (!unnamed_) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0) {
      fail(errno, "mode");
      return false;
    }
  }
  {
    // Between naming the file and renaming it, a signal could leave the name behind.
    const SignalsHeld held(all_signals());
    if (unnamed_) {
      const std::string from = descriptor_path(fd_);
      for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
        const std::string name = temporary_name(folder_, target_);
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          temporary_ = name;
        } else if (errno != EEXIST) {
          break;
        }
      }
      if (temporary_.empty()) {
        fail(errno, "name");
        return false;
      }
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      fail(errno, "rename");
      return false;
    }
    temporary_.clear();
  }
  release_name(cleanup_slot_);
  cleanup_slot_ = -1;
  // The bytes are synced and in place: what close says now changes nothing.
  ::close(fd_);
  fd_ = -1;
  // The rename itself made durable; a folder that cannot be synced is no failure of the file.
  const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

}  // namespace loomwise
