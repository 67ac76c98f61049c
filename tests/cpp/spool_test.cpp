#include "core/spool.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "test_support.hpp"

namespace loomwise {
namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The bytes of the spool's file, read through the descriptor that holds it: the file has no
// name any more. Fails the test unless exactly one such descriptor of this process is found.
std::string held_file_bytes(const Spool& spool) {
  const auto held = test::unlinked_files_held("self", spool.path().parent_path());
  for (const auto& fd : held) {
    if (std::filesystem::read_symlink(fd).string() == spool.path().string() + " (deleted)") {
      return test::read_file(fd);
    }
  }
  ADD_FAILURE() << "no descriptor holds " << spool.path();
  return "";
}

TEST(Spool, RecordsRoundTripBackToBack) {
  test::ScratchDir dir;
  Spool spool(dir.path());
  const RecordRef a = spool.append("ACGT");
  const RecordRef empty = spool.append("");
  const RecordRef b = spool.append(std::string("T\0G\nCA", 6));
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(empty.offset, 4u);
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(b.offset, a.offset + a.length);
  EXPECT_EQ(spool.size(), 10u);
  EXPECT_EQ(spool.read(b), std::string("T\0G\nCA", 6));
  EXPECT_EQ(spool.read(a), "ACGT");
  EXPECT_EQ(spool.read(empty), "");
  EXPECT_EQ(spool.read({10, 0}), "");
  EXPECT_EQ(held_file_bytes(spool), std::string("ACGTT\0G\nCA", 10));
}

TEST(Spool, OutOfBoundsReferencesAreRefused) {
  test::ScratchDir dir;
  Spool spool(dir.path());
  spool.append("ACGTACGT");
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (RecordRef ref : {RecordRef{8, 1}, RecordRef{9, 0}, RecordRef{max, 1}, RecordRef{max - 2, 4},
                        RecordRef{4, max}, RecordRef{0, 9}}) {
    EXPECT_EQ(error_of([&] { spool.read(ref); }), "TEMP_STORE record is out of bounds")
        << ref.offset << "+" << ref.length;
  }
}

// The file is created under its name and the name is removed at once: while the spool lives,
// only its descriptor holds the file, and nothing is left to remove however the process ends.
TEST(Spool, FileNameAndLifetime) {
  test::ScratchDir dir;
  {
    Spool a(dir.path());
    Spool b(dir.path());
    a.append("ACGT");
    EXPECT_EQ(a.path().parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(a.path().filename().string(),
                                 std::regex("loomwiseAudit-[0-9a-f]{32}\\.tmp")));
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(test::unlinked_files_held("self", dir.path()).size(), 2u);
    EXPECT_EQ(held_file_bytes(a), "ACGT");
    // Someone else's file under a spool's former name is not the spool's to remove.
    test::write_file(b.path(), "theirs");
  }
  EXPECT_TRUE(test::unlinked_files_held("self", dir.path()).empty());
  EXPECT_EQ(dir.entries().size(), 1u);
  EXPECT_EQ(test::read_file(dir.path() / dir.entries().front()), "theirs");
}

TEST(Spool, UnavailableDirectories) {
  test::ScratchDir dir;
  test::write_file(dir / "plain.txt", "x");
  for (const auto& bad : {dir / "absent", dir / "plain.txt"}) {
    EXPECT_EQ(error_of([&] { Spool spool(bad); }),
              "TEMP_STORE " + bad.string() + ": directory is unavailable");
  }
  EXPECT_EQ(dir.entries().size(), 1u);
}

TEST(Spool, CreationFailuresNameTheFileAndTheReason) {
  test::ScratchDir dir;
  struct Case {
    std::filesystem::path directory;
    std::string reason;
    bool needs_unprivileged;  // the superuser writes where the permissions say no
  };
  const std::filesystem::path locked = dir / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const Case cases[] = {
      // procfs answers "no such file" for a new name in a directory that exists.
      {"/proc", "the file system of this directory does not take new files", false},
      {locked, "permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    if (c.needs_unprivileged && ::geteuid() == 0) continue;
    const std::string message = error_of([&] { Spool spool(c.directory); });
    const std::string expected = "TEMP_STORE " + (c.directory / "loomwiseAudit-").string();
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    EXPECT_TRUE(std::regex_search(message, std::regex("-[0-9a-f]{32}\\.tmp: " + c.reason + "$")))
        << message;
  }
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// Lowers the soft file-size limit of this process for one scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// A write past the file-size limit would end the process with a signal; it is refused before it
// is made, with the reason, and the spool goes on as if it had not been tried.
TEST(Spool, WritePastTheFileSizeLimitIsAnErrorNotASignal) {
  test::ScratchDir dir;
  Spool spool(dir.path());
  const std::string first(40, 'A');
  const std::string second(30, 'C');
  std::string message;
  {
    FileSizeLimit limit(64);
    spool.append(first);
    message = error_of([&] { spool.append(second); });
    EXPECT_EQ(spool.size(), 40u);
    EXPECT_EQ(spool.append(std::string(24, 'G')).offset, 40u);  // up to the limit exactly
  }
  EXPECT_EQ(message, "TEMP_STORE " + spool.path().string() +
                         ": write failed: file too large (the file-size limit is 64 bytes)");
  EXPECT_EQ(spool.read({0, 40}), first);
  EXPECT_EQ(spool.append(second).offset, 64u);
  EXPECT_EQ(spool.read({64, 30}), second);
}

TEST(Spool, SealedSpoolHandsOutViews) {
  test::ScratchDir dir;
  Spool spool(dir.path());
  EXPECT_FALSE(spool.sealed());
  const std::string big = test::random_bases(3 * 4096 + 17, 5);  // over several pages
  const RecordRef a = spool.append("ACGT");
  const RecordRef empty = spool.append("");
  const RecordRef b = spool.append(big);
  EXPECT_EQ(error_of([&] { spool.view(a); }), "TEMP_STORE spool is not sealed");
  spool.seal();
  spool.seal();  // a second seal changes nothing
  EXPECT_TRUE(spool.sealed());
  const std::string_view va = spool.view(a);
  EXPECT_EQ(va, "ACGT");
  EXPECT_EQ(spool.view(empty), "");
  EXPECT_EQ(spool.view(b), big);
  EXPECT_EQ(spool.view({b.offset + 4096, 10}), std::string_view(big).substr(4096, 10));
  EXPECT_EQ(spool.view({spool.size(), 0}), "");
  EXPECT_EQ(spool.read(b), big);  // reading stays as it was
  EXPECT_EQ(error_of([&] { spool.append("T"); }), "TEMP_STORE spool is sealed");
  EXPECT_EQ(spool.size(), 4u + big.size());
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t end = spool.size();
  for (RecordRef ref : {RecordRef{end, 1}, RecordRef{end + 1, 0}, RecordRef{max, 1},
                        RecordRef{4, max}, RecordRef{0, end + 1}}) {
    EXPECT_EQ(error_of([&] { spool.view(ref); }), "TEMP_STORE record is out of bounds")
        << ref.offset << "+" << ref.length;
  }
  EXPECT_EQ(va.data(), spool.view(a).data());  // the same bytes, not a copy

  Spool nothing(dir.path());  // no bytes: nothing to map, but views of nothing work
  nothing.seal();
  EXPECT_EQ(nothing.view({0, 0}), "");
  EXPECT_EQ(error_of([&] { nothing.view({0, 1}); }), "TEMP_STORE record is out of bounds");
}

// The pages that views touched leave the resident set when they are given back, and the
// views still read the same bytes afterwards.
TEST(Spool, ReleasedPagesLeaveTheResidentSet) {
  auto resident_bytes = [] {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  };
  test::ScratchDir dir;
  Spool spool(dir.path());
  const std::string bases = test::random_bases(16u << 20, 8);
  const RecordRef ref = spool.append(bases);
  spool.release_pages();  // before the seal: nothing to give back, and no harm
  spool.seal();
  const std::string_view view = spool.view(ref);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < view.size(); i += 4096) sum += static_cast<unsigned char>(view[i]);
  const std::uint64_t touched = resident_bytes();
  spool.release_pages();
  EXPECT_GT(touched, resident_bytes() + (12u << 20)) << sum;
  EXPECT_EQ(view, bases);
}

// Record `index` of writer `writer`: lengths from empty to larger than the stream's buffer, so
// that some appends go through the buffer and some straight to the file.
std::string record(int writer, int index) {
  static const std::size_t kLengths[] = {0, 1, 32, 255, 4096, 20000, 7, 1000};
  const std::size_t length = kLengths[static_cast<std::size_t>(index) % 8] + writer;
  std::string bytes = test::random_bases(length, static_cast<unsigned>(writer * 100003 + index));
  if (!bytes.empty()) bytes[0] = static_cast<char>(index & 0xFF);  // not only bases
  return bytes;
}

TEST(SpoolThreads, ConcurrentAppendsAndReadsKeepEveryRecordIntact) {
  constexpr int kWriters = 4;
  constexpr int kRecords = 150;
  test::ScratchDir dir;
  Spool spool(dir.path());
  std::vector<std::vector<RecordRef>> refs(kWriters);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::string out;
      for (int i = 0; i < kRecords; ++i) {
        const std::string bytes = record(w, i);
        refs[w].push_back(spool.append(bytes));
        spool.read_into(refs[w].back(), out);
        if (out != bytes) ++mismatches;
        const int earlier = i / 2;  // also an older record, while others append
        if (spool.read(refs[w][earlier]) != record(w, earlier)) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);

  struct Placed {
    RecordRef ref;
    std::string bytes;
  };
  std::vector<Placed> placed;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kRecords; ++i) placed.push_back({refs[w][i], record(w, i)});
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return std::tie(a.ref.offset, a.ref.length) < std::tie(b.ref.offset, b.ref.length);
  });
  // Disjoint and contiguous: each record starts where the one before ended.
  std::uint64_t end = 0;
  std::string file;
  for (const Placed& p : placed) {
    EXPECT_EQ(p.ref.offset, end);
    EXPECT_EQ(p.ref.length, p.bytes.size());
    EXPECT_EQ(spool.read(p.ref), p.bytes);
    end = p.ref.offset + p.ref.length;
    file += p.bytes;
  }
  EXPECT_EQ(spool.size(), end);
  EXPECT_TRUE(held_file_bytes(spool) == file);
}

// Readers follow one writer: whatever end they observe lies on a record boundary, everything
// below it reads back exactly, and the record being appended is either refused whole or read
// whole, never torn.
TEST(SpoolThreads, ReadsRacingAppendsSeeOnlyWholeRecords) {
  constexpr int kRecords = 400;
  std::vector<std::string> records;
  std::vector<std::uint64_t> starts{0};
  std::string all;
  for (int i = 0; i < kRecords; ++i) {
    records.push_back(record(9, i));
    all += records.back();
    starts.push_back(all.size());
  }
  test::ScratchDir dir;
  Spool spool(dir.path());
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::atomic<int> observations{0};
  auto check = [&](int observation, std::string& out) {
    const std::uint64_t end = spool.size();
    const auto at = std::lower_bound(starts.begin(), starts.end(), end);
    if (at == starts.end() || *at != end) return false;
    const std::size_t complete = static_cast<std::size_t>(at - starts.begin());
    if (complete > 0) {
      spool.read_into({starts[complete - 1], records[complete - 1].size()}, out);
      if (out != records[complete - 1]) return false;
    }
    if (observation % 16 == 0) {
      spool.read_into({0, end}, out);
      if (out.compare(0, std::string::npos, all, 0, end) != 0) return false;
    }
    if (complete < records.size()) {
      try {
        spool.read_into({end, records[complete].size()}, out);
        if (out != records[complete]) return false;
      } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "TEMP_STORE record is out of bounds") return false;
      }
    }
    return true;
  };
  auto follow = [&] {
    std::string out;
    for (bool last = false; !last;) {
      last = !writing.load();
      try {
        if (!check(observations++, out)) ++failures;
      } catch (const std::exception&) {
        ++failures;
      }
    }
  };
  std::thread first(follow);
  std::thread second(follow);
  for (int i = 0; i < kRecords; ++i) {
    // Keep pace with the readers, so that they observe the writing from start to end.
    while (observations.load() < i) std::this_thread::yield();
    spool.append(records[i]);
  }
  writing = false;
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GE(observations, kRecords);
  EXPECT_EQ(spool.read({0, spool.size()}), all);
}

// Appends racing the seal either land before it, and are then viewed whole, or are refused;
// after it, several threads view and read the same records at once.
TEST(SpoolThreads, ViewsAfterSealAreWholeFromEveryThread) {
  constexpr int kRecords = 300;
  test::ScratchDir dir;
  Spool spool(dir.path());
  std::vector<RecordRef> refs;
  std::atomic<int> refused{0};
  std::thread writer([&] {
    for (int i = 0; i < kRecords; ++i) {
      try {
        refs.push_back(spool.append(record(3, i)));
      } catch (const TempStoreError& e) {
        if (std::string(e.what()) == "TEMP_STORE spool is sealed") ++refused;
      }
    }
  });
  while (spool.size() < 20000) std::this_thread::yield();
  spool.seal();
  writer.join();
  EXPECT_EQ(refs.size() + static_cast<std::size_t>(refused.load()),
            static_cast<std::size_t>(kRecords));
  ASSERT_FALSE(refs.empty());
  std::atomic<int> mismatches{0};
  auto check = [&](int start) {
    std::string out;
    for (std::size_t i = static_cast<std::size_t>(start); i < refs.size() * 4; i += 3) {
      const std::size_t k = i % refs.size();
      if (spool.view(refs[k]) != record(3, static_cast<int>(k))) ++mismatches;
      spool.read_into(refs[k], out);
      if (out != spool.view(refs[k])) ++mismatches;
    }
  };
  std::thread first(check, 0);
  std::thread second(check, 1);
  check(2);
  first.join();
  second.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace loomwise
