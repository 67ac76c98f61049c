#include "core/staged_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "core/checked_write.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

using Naming = StagedFile::Naming;

bool write(StagedFile& file, const std::string& bytes) {
  CheckedWriter writer(file.fd());
  writer.append(bytes);
  return writer.flush();
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

const Naming kNamings[] = {Naming::unnamed_where_possible, Naming::named};

// Each way of naming replaces the target whole, keeping its mode; another hard link keeps the
// old bytes; a new file gets the mode the umask allows.
TEST(StagedFile, ReplacesWholeKeepingTheMode) {
  const mode_t mask = ::umask(022);
  for (const Naming naming : kNamings) {
    const test::ScratchDir dir;
    const auto target = dir / "out.tsv";
    test::write_file(target, "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::link(target.c_str(), (dir / "link.tsv").c_str()), 0);
    {
      StagedFile file(target.string(), naming);
      ASSERT_TRUE(file.ok());
      EXPECT_EQ(file.unnamed(), naming == Naming::unnamed_where_possible);
      ASSERT_TRUE(write(file, "new\n"));
      EXPECT_EQ(test::read_file(target), "old\n");
      ASSERT_TRUE(file.commit()) << file.failure().step;
    }
    EXPECT_EQ(test::read_file(target), "new\n");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(test::read_file(dir / "link.tsv"), "old\n");
    EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"link.tsv", "out.tsv"}));

    const auto fresh = dir / "fresh.json";
    StagedFile file(fresh.string(), naming);
    ASSERT_TRUE(write(file, "{}"));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(mode_of(fresh), 0644u);
    EXPECT_EQ(test::read_file(fresh), "{}");
  }
  ::umask(mask);
}

// A staged file that is not committed, by choice or after a failure, leaves the target as it
// was and nothing else.
TEST(StagedFile, UncommittedLeavesTheTargetAlone) {
  for (const Naming naming : kNamings) {
    for (const bool failed : {false, true}) {
      const test::ScratchDir dir;
      const auto target = dir / "out.tsv";
      test::write_file(target, "old\n");
      {
        StagedFile file(target.string(), naming);
        ASSERT_TRUE(write(file, std::string(100000, 'x')));
        if (failed) {
          file.fail(ENOSPC, "write");
          EXPECT_FALSE(file.commit());
          EXPECT_EQ(file.failure().error, ENOSPC);
          EXPECT_STREQ(file.failure().step, "write");
        }
      }
      EXPECT_EQ(test::read_file(target), "old\n");
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.tsv"});
      EXPECT_TRUE(test::unlinked_files_held("self", dir.path()).empty());
    }
  }
}

TEST(StagedFile, MissingFolderFailsAtCreation) {
  const test::ScratchDir dir;
  for (const Naming naming : kNamings) {
    StagedFile file((dir / "none" / "out.tsv").string(), naming);
    EXPECT_FALSE(file.ok());
    EXPECT_EQ(file.failure().error, ENOENT);
    EXPECT_STREQ(file.failure().step, "create");
    EXPECT_EQ(file.fd(), -1);
    EXPECT_FALSE(file.commit());
  }
}

// A process that ends by a signal while a file is staged leaves no temporary file: an unnamed
// one has nothing to leave, even under SIGKILL; a named one is removed by the handler of the
// signals that end a process.
TEST(StagedFile, NoSignalLeavesATemporaryFile) {
  const struct {
    Naming naming;
    int signal;
  } cases[] = {
      {Naming::unnamed_where_possible, SIGKILL}, {Naming::unnamed_where_possible, SIGTERM},
      {Naming::named, SIGTERM},                  {Naming::named, SIGHUP},
      {Naming::named, SIGQUIT},
  };
  for (const auto& c : cases) {
    const test::ScratchDir dir;
    const auto target = dir / "out.json";
    test::write_file(target, "old");
    const std::string ended = test::in_child([&] {
      // No core file from SIGQUIT.
      struct rlimit none {};
      ::setrlimit(RLIMIT_CORE, &none);
      StagedFile file(target.string(), c.naming);
      if (!file.ok() || !write(file, std::string(1 << 20, 'x'))) return std::string("no file");
      if (c.naming == Naming::named && dir.entries().size() != 2) return std::string("unnamed");
      ::raise(c.signal);
      return std::string("survived");
    });
    EXPECT_EQ(ended, "ended by signal " + std::to_string(c.signal)) << c.signal;
    EXPECT_EQ(test::read_file(target), "old") << c.signal;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.json"}) << c.signal;
  }
  // The handler is gone once nothing is staged: the signals have their default action again.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace loomwise
