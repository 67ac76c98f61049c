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
  // Allocates the hashing state (about 18 KiB); throws std::bad_alloc when it cannot.
  SequenceHasher();
  SequenceHasher(SequenceHasher&&) noexcept;
  SequenceHasher& operator=(SequenceHasher&&) noexcept;
  SequenceHasher(const SequenceHasher&) = delete;
  SequenceHasher& operator=(const SequenceHasher&) = delete;
  ~SequenceHasher();

  // Feeds more bytes; an empty view is allowed. Throws std::logic_error on a hasher that was
  // finished or moved from.
  void update(std::string_view bytes);
  // Ends both digests and releases the state; the hasher is only destroyed afterwards. Throws
  // std::logic_error on a hasher that was finished or moved from.
  SequenceDigests finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digests of one byte span, as a hasher fed it in one update would give them. Throws
// std::bad_alloc when the hashing state cannot be allocated.
SequenceDigests sequence_digest(std::string_view bytes);

}  // namespace loomwise
