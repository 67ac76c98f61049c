/*
 * Supplies hashing tests with split points fixed by the seed and with the SHA-256 block functions
 * to try.
 */
#include "hash_support.hpp"

#include <random>

namespace loomwise::test {

std::vector<std::size_t> random_cuts(std::size_t length, unsigned seed, std::size_t long_piece,
                                     std::size_t short_piece) {
  std::mt19937 rng(seed);
  std::vector<std::size_t> cuts;
  std::size_t at = 0;
  while (true) {
    const unsigned kind = rng() % 8;
    // Both limits are divisors, so neither may be zero; an empty piece repeats the previous cut.
    const std::size_t piece = kind == 0 ? 0 : kind == 1 ? rng() % long_piece : rng() % short_piece;
    // With length 10 and at 7, a piece of 3 stops here, so no cut equals the length.
    if (at + piece >= length) break;
    at += piece;
    cuts.push_back(at);
  }
  return cuts;
}

std::vector<Sha256Implementation> available_implementations() {
  std::vector<Sha256Implementation> list{Sha256Implementation::portable};
  // The portable entry needs no check, so the list is never empty.
  if (sha256_available(Sha256Implementation::x86_sha)) {
    list.push_back(Sha256Implementation::x86_sha);
  }
  return list;
}

}  // namespace loomwise::test
