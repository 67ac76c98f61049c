// Streaming SHA-256 (FIPS 180-4) for the sequence digests. The block compression is picked once
// per process: the SHA instructions of x86-64 CPUs that have them, otherwise unrolled portable
// code. Both give identical digests; tests and benchmarks may switch between them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace loomwise {

struct Sha256Stream {
  std::uint8_t* hash;       // the bound 32-byte output
  std::uint8_t chunk[64];   // a partial block waiting for more bytes
  std::uint8_t* chunk_pos;  // next free byte of chunk
  std::size_t space_left;   // free bytes left in chunk (64 when empty)
  std::uint64_t total_len;  // bytes written so far
  std::uint32_t h[8];       // working hash values
};

// Binds the state to `output` (32 bytes, written by sha_256_close) and loads the initial hash
// values. Never throws.
void sha_256_init(Sha256Stream& state, std::uint8_t* output) noexcept;
// Feeds `length` bytes (data may be null when length is 0). Never throws.
void sha_256_write(Sha256Stream& state, const void* data, std::size_t length) noexcept;
// Pads the message, writes the digest to the bound output and returns it. The state is spent
// afterwards until sha_256_init is called again. Never throws.
std::uint8_t* sha_256_close(Sha256Stream& state) noexcept;
// One-shot digest of data[0..length) into output (32 bytes). Never throws.
void calc_sha_256(std::uint8_t* output, const void* data, std::size_t length) noexcept;

enum class Sha256Implementation {
  portable,  // plain C++, every CPU
  x86_sha,   // x86-64 SHA extensions (with SSE4.1)
};

// Whether this build and this CPU can run the implementation.
bool sha256_available(Sha256Implementation implementation) noexcept;
// The implementation that sha_256_write and sha_256_close use at present: the fastest available
// one unless set_sha256_implementation chose another.
Sha256Implementation sha256_implementation() noexcept;
// Makes every later compression in the process use `implementation`; returns false and changes
// nothing when it is not available. Meant for tests and benchmarks, while no hashing runs.
bool set_sha256_implementation(Sha256Implementation implementation) noexcept;

}  // namespace loomwise
