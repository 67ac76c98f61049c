// Writes the hashing benchmark input to a file and prints the digests this library gives it,
// one per line as "<sha256 hex>  sha256" and "<blake3 hex>  blake3", so a script can check them
// against the command-line hashers before timing them.
#include <cstdio>
#include <cstdlib>

#include "engine/sequence_hasher.hpp"
#include "hash_input.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hash_input_tool OUTPUT_FILE\n");
    return 2;
  }
  const std::string bytes = loomwise::bench::hash_input();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "hash_input_tool: cannot write %s\n", argv[1]);
    return 1;
  }
  const loomwise::SequenceDigests digests = loomwise::sequence_digest(bytes);
  std::printf("%s  sha256\n%s  blake3\n", digests.sha256.c_str(), digests.blake3.c_str());
  return 0;
}
