// The uncompressed bytes of a plain or BGZF file, read at any offset, for the faidx reader.
//
// A BGZF file is found by its first block's header; its blocks are located through the file's
// .gzi (the uncompressed and compressed offset of every block but the first), and nothing the
// .gzi claims is taken on trust: every block read must carry a BGZF header where the .gzi puts
// it, inflate with a correct CRC-32 and length, and start where the block before it ends, in
// both coordinates. So a .gzi of another file, or one left from before the file changed, is an
// error of the read, never other bytes. htslib's own seeking is not used here: its assertions
// would end the process on an offset that a wrong index can supply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace loomwise {

// How a file's first bytes say it is stored, as far as random access cares.
enum class RandomAccessKind { plain, bgzf, gzip, other };

// Classifies the file from its first bytes; a file shorter than a BGZF header is plain (or
// gzip, by its magic). Throws InputError "cannot open input: <system error>" when the file
// cannot be opened or read.
RandomAccessKind random_access_kind(const std::filesystem::path& path);

class RandomAccessFile {
 public:
  // Opens `path`; for a BGZF file also reads `gzi` and checks its form (its size, offsets that
  // grow, blocks inside the file). Throws InputError "cannot open input: <system error>",
  // "the .gzi index cannot be read: <system error>" or "the .gzi index is malformed".
  RandomAccessFile(const std::filesystem::path& path, bool bgzf, const std::filesystem::path& gzi);
  ~RandomAccessFile();
  RandomAccessFile(RandomAccessFile&&) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&&) noexcept;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Sets `out` to the `n` bytes at uncompressed `offset`, or fewer when the file ends first
  // (none at or past its end). `poll`, when set, is called after every 16 MiB, so that a long
  // read can be interrupted; what it throws propagates. Throws InputError "cannot read input:
  // <system error>" and, for BGZF, "the .gzi index disagrees with the file (<what>)" or the
  // inflater's reason for a damaged block.
  void read(std::uint64_t offset, std::size_t n, std::string& out,
            const std::function<void()>& poll = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace loomwise
