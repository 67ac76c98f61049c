// Sources with a faidx index (FILE.fai, and FILE.gzi for a BGZF file): the record lengths come
// from the index instead of a pass over the sequences, and a record can be read by random
// access. htslib loads and builds the indexes and reads BGZF at random.
//
// An index is a claim about its file, so it is trusted only as far as it is checked: it must be
// no older than the file, htslib must load it, its last record must end the file, and every
// record read through it must have the line layout it declares and be followed by the header of
// the next indexed record (or by the end of the file). A check that fails before reading makes
// the source streamed as if it had no index (the reason is kept as a note); a check that fails
// while reading is an error of that record, never a sequence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace loomwise {

// One line of a .fai file.
struct FaidxRecord {
  std::string name;
  std::uint64_t length = 0;      // bases
  std::uint64_t offset = 0;      // of the first base, in the (uncompressed) file
  std::uint64_t line_bases = 0;  // bases per full line
  std::uint64_t line_width = 0;  // bytes per full line, its line end included
};

struct FaidxProbe {
  bool present = false;  // FILE.fai exists
  bool usable = false;   // every check before reading passed: `records` may be used
  bool bgzf = false;     // the file is BGZF-compressed (else plain)
  std::string note;      // why a present index is not used; empty otherwise
  std::vector<FaidxRecord> records;  // in file order, duplicates kept; only when usable
};

// Never throws for a bad or missing index: that is a note. Reads FILE.fai and, to check the
// end, one block of the file.
FaidxProbe probe_faidx(const std::filesystem::path& path);

// Random access to the records of one indexed file (plain or BGZF with FILE.gzi).
class IndexedFasta {
 public:
  // Throws InputError "cannot open indexed FASTA" when htslib cannot open the file or
  // its .gzi.
  explicit IndexedFasta(const std::filesystem::path& path);
  ~IndexedFasta();
  IndexedFasta(IndexedFasta&&) noexcept;
  IndexedFasta& operator=(IndexedFasta&&) noexcept;
  IndexedFasta(const IndexedFasta&) = delete;
  IndexedFasta& operator=(const IndexedFasta&) = delete;

  // Reads the bases of `record` into `sequence` (its capacity reused), checking them against
  // the layout the index declares; `next` is the record that follows it in the index, or null
  // for the last one. Returns an empty optional on success, or what disagrees with the index
  // (`sequence` is then unspecified). `poll`, when set, is called after every 16 MiB read, so
  // that a long record can be interrupted; what it throws propagates.
  std::optional<std::string> read(const FaidxRecord& record, const FaidxRecord* next,
                                  std::string& sequence, const std::function<void()>& poll = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes FILE.fai (and FILE.gzi for BGZF) with htslib, replacing stale ones. Throws
// InputError with the reason; a plain gzip file cannot be indexed, and the message
// says to recompress it with bgzip.
void write_faidx(const std::filesystem::path& path);

}  // namespace loomwise
