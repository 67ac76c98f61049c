#include "core/spool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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
  EXPECT_EQ(test::read_file(spool.path()), std::string("ACGTT\0G\nCA", 10));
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

TEST(Spool, FileNameAndLifetime) {
  test::ScratchDir dir;
  std::filesystem::path first;
  {
    Spool a(dir.path());
    Spool b(dir.path());
    first = a.path();
    EXPECT_EQ(a.path().parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(a.path().filename().string(),
                                 std::regex("loomwiseAudit-[0-9a-f]{32}\\.tmp")));
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(std::filesystem::exists(a.path()));
    std::filesystem::remove(b.path());  // removed by someone else: destruction stays quiet
  }
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(dir.entries().empty());
}

TEST(Spool, UnavailableDirectories) {
  test::ScratchDir dir;
  test::write_file(dir / "plain.txt", "x");
  for (const auto& bad : {dir / "absent", dir / "plain.txt"}) {
    EXPECT_EQ(error_of([&] { Spool spool(bad); }),
              "TEMP_STORE directory is unavailable: " + bad.string());
  }
  EXPECT_EQ(dir.entries().size(), 1u);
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
  EXPECT_TRUE(test::read_file(spool.path()) == file);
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

}  // namespace
}  // namespace loomwise
