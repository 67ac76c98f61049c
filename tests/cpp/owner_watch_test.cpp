#include "core/owner_watch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "test_support.hpp"

namespace loomwise {
namespace {

// A worker whose owner ends ends too, by SIGTERM, and takes its temporary folder with it; one
// started after its owner has gone ends at once.
TEST(OwnerWatch, WorkerEndsWithItsOwner) {
  for (const bool owner_gone_first : {false, true}) {
    const test::ScratchDir dir;
    const auto folder = dir / "session";
    std::filesystem::create_directories(folder / "inner");
    test::write_file(folder / "inner" / "file", "x");
    int life[2];
    ASSERT_EQ(::pipe(life), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      // Lives until the test closes its end of the pipe.
      ::close(life[1]);
      char byte;
      while (::read(life[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(life[0]);
    if (owner_gone_first) {
      ::close(life[1]);
      int status = 0;
      ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    }
    const pid_t worker = ::fork();
    ASSERT_GE(worker, 0);
    if (worker == 0) {
      if (!owner_gone_first) ::close(life[1]);
      end_with_owner(owner, folder);
      for (;;) ::pause();
    }
    if (!owner_gone_first) {
      ::close(life[1]);
      int status = 0;
      ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(worker, &status, 0), worker);
    ASSERT_TRUE(WIFSIGNALED(status)) << owner_gone_first;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(std::filesystem::exists(folder)) << owner_gone_first;
  }
}

}  // namespace
}  // namespace loomwise
