// Appends, reads and views (of a sealed spool) from one and two threads, for small (32-byte) and
// page-sized (4 KiB) records, beside the raw pwrite/pread system calls of the same sizes on a
// plain file: the floor that any file-backed store pays per record, and that a view does not.
//
// Every benchmark runs a fixed number of iterations so that the files stay small (tens of MB);
// all files live in a fresh directory under /tmp that is removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/spool.hpp"

namespace {

using loomwise::RecordRef;
using loomwise::Spool;

std::filesystem::path g_dir;

// Records read back by the read benchmarks: enough to exceed the CPU caches at 4 KiB, all in
// the page cache.
constexpr std::uint64_t kReadRecords = 4096;

std::int64_t append_iterations(std::int64_t size) { return size <= 64 ? 200000 : 20000; }

std::string payload(std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), 'A');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = "ACGT"[(i * 7) % 4];
  return bytes;
}

void count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Set up by thread 0 before the timing loop; the library starts all threads' loops together.
std::unique_ptr<Spool> g_spool;

void bm_SpoolAppend(benchmark::State& state) {
  if (state.thread_index() == 0) g_spool = std::make_unique<Spool>(g_dir);
  const std::string bytes = payload(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(g_spool->append(bytes));
  count(state);
  if (state.thread_index() == 0) {
    state.counters["file_MB"] = static_cast<double>(g_spool->size()) / 1e6;
  }
}

void bm_SpoolRead(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  if (state.thread_index() == 0) {
    g_spool = std::make_unique<Spool>(g_dir);
    const std::string bytes = payload(state.range(0));
    for (std::uint64_t i = 0; i < kReadRecords; ++i) g_spool->append(bytes);
  }
  std::string out;
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 997;
  for (auto _ : state) {
    g_spool->read_into(RecordRef{(i++ % kReadRecords) * size, size}, out);
    benchmark::DoNotOptimize(out.data());
  }
  count(state);
}

// The same records as bm_SpoolRead, from a sealed spool: a view is a bounds check into the
// mapping, with no system call and no copy.
void bm_SpoolView(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  if (state.thread_index() == 0) {
    g_spool = std::make_unique<Spool>(g_dir);
    const std::string bytes = payload(state.range(0));
    for (std::uint64_t i = 0; i < kReadRecords; ++i) g_spool->append(bytes);
    g_spool->seal();
  }
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 997;
  for (auto _ : state) {
    const std::string_view bytes = g_spool->view(RecordRef{(i++ % kReadRecords) * size, size});
    benchmark::DoNotOptimize(bytes.data());
  }
  count(state);
}

// The floor: one system call per record on a descriptor of a plain file.
int g_fd = -1;
std::atomic<std::uint64_t> g_end{0};

void open_raw() {
  const auto path = g_dir / "raw.bin";
  g_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (g_fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  g_end = 0;
}

void close_raw() {
  ::close(g_fd);
  std::filesystem::remove(g_dir / "raw.bin");
}

void bm_RawPwrite(benchmark::State& state) {
  if (state.thread_index() == 0) open_raw();
  const std::string bytes = payload(state.range(0));
  for (auto _ : state) {
    const std::uint64_t at = g_end.fetch_add(bytes.size());
    if (::pwrite(g_fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("pwrite failed");
      break;
    }
  }
  count(state);
  if (state.thread_index() == 0) close_raw();
}

void bm_RawPread(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  if (state.thread_index() == 0) {
    open_raw();
    const std::string bytes = payload(state.range(0));
    for (std::uint64_t i = 0; i < kReadRecords; ++i) {
      if (::pwrite(g_fd, bytes.data(), size, static_cast<off_t>(i * size)) < 0) {
        state.SkipWithError("pwrite failed");
      }
    }
  }
  std::string out(size, '\0');
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 997;
  for (auto _ : state) {
    if (::pread(g_fd, out.data(), size, static_cast<off_t>((i++ % kReadRecords) * size)) !=
        static_cast<ssize_t>(size)) {
      state.SkipWithError("pread failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  count(state);
  if (state.thread_index() == 0) close_raw();
}

// One registration per size and thread count: the library would cross separate lists of sizes
// and thread counts, and each pair needs its own iteration count.
void register_all() {
  using Function = void (*)(benchmark::State&);
  struct Entry {
    const char* name;
    Function function;
    bool appends;
  };
  const Entry entries[] = {{"SpoolAppend", bm_SpoolAppend, true},
                           {"RawPwrite", bm_RawPwrite, true},
                           {"SpoolRead", bm_SpoolRead, false},
                           {"SpoolView", bm_SpoolView, false},
                           {"RawPread", bm_RawPread, false}};
  // Each spool benchmark runs right beside its floor, so both see the same load on a shared
  // machine.
  for (std::int64_t size : {32, 4096}) {
    for (int threads : {1, 2}) {
      for (const Entry& e : entries) {
        const std::int64_t total = e.appends ? append_iterations(size) : 400000;
        benchmark::RegisterBenchmark(e.name, e.function)
            ->Arg(size)
            ->Threads(threads)
            ->Iterations(total / threads)
            ->UseRealTime()
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/loomwise-spool-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  g_dir = pattern;
  register_all();
  benchmark::Initialize(&argc, argv);
  if (!benchmark::ReportUnrecognizedArguments(argc, argv)) benchmark::RunSpecifiedBenchmarks();
  g_spool.reset();
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
