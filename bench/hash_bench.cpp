// Throughput of the sequence digests on 256 MiB of bases: the combined SequenceHasher, and
// SHA-256 (each implementation) and BLAKE3 on their own. bench/hash_compare.sh sets these
// against the command-line hashers on the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "blake3.h"
#include "engine/sequence_hasher.hpp"
#include "engine/sha256.hpp"
#include "hash_input.hpp"

namespace {

using loomwise::Sha256Implementation;

const std::string& bases() {
  static const std::string bytes = loomwise::bench::hash_input();
  return bytes;
}

// The same bases soft-masked: every other 64 KiB stretch in lower case.
const std::string& mixed_case_bases() {
  static const std::string bytes = [] {
    std::string s = bases();
    for (std::size_t i = 0; i < s.size(); ++i) {
      if ((i >> 16) & 1) s[i] = static_cast<char>(s[i] | 0x20);
    }
    return s;
  }();
  return bytes;
}

const char* name_of(Sha256Implementation implementation) {
  return implementation == Sha256Implementation::x86_sha ? "x86_sha" : "portable";
}

// Selects a SHA-256 implementation for one benchmark and restores the previous one after.
class ScopedSha256 {
 public:
  explicit ScopedSha256(Sha256Implementation implementation)
      : previous_(loomwise::sha256_implementation()),
        ok_(loomwise::set_sha256_implementation(implementation)) {}
  ~ScopedSha256() { loomwise::set_sha256_implementation(previous_); }
  bool ok() const { return ok_; }

 private:
  Sha256Implementation previous_;
  bool ok_;
};

// Arguments: the size of each update (0 for the whole buffer in one call), and whether the
// SHA-256 part is forced onto the portable implementation.
void hash_sequence(benchmark::State& state, const std::string& input) {
  const std::size_t piece =
      state.range(0) == 0 ? input.size() : static_cast<std::size_t>(state.range(0));
  const bool portable = state.range(1) != 0;
  ScopedSha256 scope(portable ? Sha256Implementation::portable : loomwise::sha256_implementation());
  const std::string_view all(input);
  for (auto _ : state) {
    loomwise::SequenceHasher hasher;
    for (std::size_t at = 0; at < all.size(); at += piece) hasher.update(all.substr(at, piece));
    benchmark::DoNotOptimize(hasher.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
  state.SetLabel(name_of(loomwise::sha256_implementation()));
}

void BM_SequenceHasher(benchmark::State& state) { hash_sequence(state, bases()); }
BENCHMARK(BM_SequenceHasher)
    ->ArgNames({"piece", "portable"})
    ->Args({0, 0})
    ->Args({65536, 0})
    ->Args({100, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

void BM_SequenceHasherMixedCase(benchmark::State& state) {
  hash_sequence(state, mixed_case_bases());
}
BENCHMARK(BM_SequenceHasherMixedCase)
    ->ArgNames({"piece", "portable"})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

// Argument: 0 for the portable implementation, 1 for the one picked at run time.
void BM_Sha256(benchmark::State& state) {
  const Sha256Implementation wanted =
      state.range(0) == 0 ? Sha256Implementation::portable : loomwise::sha256_implementation();
  ScopedSha256 scope(wanted);
  const std::string& input = bases();
  std::uint8_t digest[32];
  for (auto _ : state) {
    loomwise::calc_sha_256(digest, input.data(), input.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.SetLabel(name_of(wanted));
}
BENCHMARK(BM_Sha256)->ArgName("dispatched")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Argument: the size of each update, 0 for the whole buffer in one call.
void BM_Blake3(benchmark::State& state) {
  const std::string& input = bases();
  const std::size_t piece =
      state.range(0) == 0 ? input.size() : static_cast<std::size_t>(state.range(0));
  std::uint8_t digest[BLAKE3_OUT_LEN];
  for (auto _ : state) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    for (std::size_t at = 0; at < input.size(); at += piece) {
      blake3_hasher_update(&hasher, input.data() + at, std::min(piece, input.size() - at));
    }
    blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Blake3)->ArgName("update")->Arg(0)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
