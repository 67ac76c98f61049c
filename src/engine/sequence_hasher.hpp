// SHA-256 and BLAKE3 digests of a sequence in one streaming pass. Digests are taken over the
// upper-cased bytes (a..z to A..Z, every other byte unchanged), so a sequence has the same
// digests whatever the case of its letters. Splitting the input over several update calls at
// any points gives the same digests as one call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace loomwise {

struct SequenceDigests {
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::string blake3;  // 64 lowercase hexadecimal digits (32-byte output)
};

class SequenceHasher {
 public:
  SequenceHasher();
  SequenceHasher(SequenceHasher&&) noexcept;
  SequenceHasher& operator=(SequenceHasher&&) noexcept;
  SequenceHasher(const SequenceHasher&) = delete;
  SequenceHasher& operator=(const SequenceHasher&) = delete;
  ~SequenceHasher();

  void update(std::string_view bytes);
  // Ends both digests; called once, after which the hasher is only destroyed.
  SequenceDigests finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

SequenceDigests sequence_digest(std::string_view bytes);

}  // namespace loomwise
