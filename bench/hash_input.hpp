// The input of the hashing benchmarks, generated identically by the benchmark and by the tool
// that writes it to a file for the command-line hashers: upper-case A, C, G and T from a fixed
// seed, with a run of 4,096 N every MiB as assemblies have at gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace loomwise::bench {

inline constexpr std::size_t hash_input_bytes = std::size_t{256} << 20;

inline std::string hash_input(std::size_t size = hash_input_bytes) {
  std::string bytes(size, 'A');
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  std::size_t i = 0;
  while (i < size) {
    // splitmix64: one 64-bit word gives 32 bases of two bits each
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    for (int k = 0; k < 32 && i < size; ++k, ++i, z >>= 2) bytes[i] = "ACGT"[z & 3];
  }
  for (std::size_t gap = (std::size_t{1} << 20) - 4096; gap < size; gap += std::size_t{1} << 20) {
    for (std::size_t j = gap; j < gap + 4096 && j < size; ++j) bytes[j] = 'N';
  }
  return bytes;
}

}  // namespace loomwise::bench
