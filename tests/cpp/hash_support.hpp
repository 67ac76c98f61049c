// Helpers shared by the hashing tests.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/sha256.hpp"

namespace loomwise::test {

// Random cut points below `length`, ascending: mostly short pieces (crossing the 64-byte chunk
// at every offset), some up to `long_piece` bytes (whole blocks straight from the input), some
// empty.
std::vector<std::size_t> random_cuts(std::size_t length, unsigned seed, std::size_t long_piece,
                                     std::size_t short_piece);

// Puts the process back on the SHA-256 implementation it ran before the test.
class RestoreImplementation {
 public:
  RestoreImplementation() : saved_(sha256_implementation()) {}
  ~RestoreImplementation() { set_sha256_implementation(saved_); }

 private:
  Sha256Implementation saved_;
};

// The SHA-256 block functions this CPU can run, the portable one first.
std::vector<Sha256Implementation> available_implementations();

}  // namespace loomwise::test
