// Sources with a faidx index (FILE.fai, and FILE.gzi for a BGZF file): the record lengths come
// from the index instead of a pass over the sequences, and a record can be read by random
// access. htslib writes the indexes; this reads them, and reads the file at random itself
// (io/random_access.hpp).
//
// An index is a claim about its file, so it is trusted only as far as it is checked. Before it
// is used: it is no older than the file, it is well formed, and every byte of the file outside
// the records' bases is what the stream reads there (the records' line ends, blank lines, and
// the header of each indexed record exactly where the index puts it), and each record's last
// line is as long as the index says. While a record is read: each of its lines. A check that
// fails before reading makes the source streamed as if it had no index (the reason is kept as a
// note); a check that fails while reading is an error of that record, never a sequence.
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
  // Why the file is not read through an index ("no index", a stale or unreadable one, plain
  // gzip); empty when it is, and for a file that is not read at random at all (not a regular
  // file, or a compression the stream refuses).
  std::string note;
  // In file order, duplicates kept, with the records without bases that faidx indexes leave
  // out (length 0); only when usable.
  std::vector<FaidxRecord> records;
};

// Never throws for a bad or missing index: that is a note. Reads FILE.fai and, around every
// record boundary, a few bytes of the file (one block of a BGZF file).
FaidxProbe probe_faidx(const std::filesystem::path& path);

// The name of a file's companion: `x.fa.gz` with ".fai" is `x.fa.gz.fai` (an extension is
// added, never replaced, as htslib names its indexes).
std::filesystem::path index_path(const std::filesystem::path& path, const char* suffix);

// Random access to the records of one indexed file (plain or BGZF with FILE.gzi).
class IndexedFasta {
 public:
  // `bgzf` as the probe found it. Throws InputError with the reason when the file or its .gzi
  // cannot be opened or read.
  IndexedFasta(const std::filesystem::path& path, bool bgzf);
  ~IndexedFasta();
  IndexedFasta(IndexedFasta&&) noexcept;
  IndexedFasta& operator=(IndexedFasta&&) noexcept;
  IndexedFasta(const IndexedFasta&) = delete;
  IndexedFasta& operator=(const IndexedFasta&) = delete;

  // Reads the bases of `record`, one of a usable probe's records, into `sequence` (its capacity
  // reused), checking every line against the layout the index declares (what lies around the
  // record the probe checked). Returns an empty optional on success, or what disagrees with the
  // index or could not be read (`sequence` is then unspecified). `poll`, when set, is called
  // after every 16 MiB read, so that a long record can be interrupted; what it throws
  // propagates.
  std::optional<std::string> read(const FaidxRecord& record, std::string& sequence,
                                  const std::function<void()>& poll = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes FILE.fai (and FILE.gzi for BGZF) with htslib, replacing stale ones. Each is written
// under a name of its own and renamed over the old one only when complete, so that a process
// killed meanwhile leaves the old index or none, never a part of one. Throws InputError with
// the reason ("cannot open input: <system error>", "cannot write the index beside the file:
// <system error>", the refusal of a plain gzip file, which says to recompress it with bgzip,
// or htslib's refusal of the file's layout).
void write_faidx(const std::filesystem::path& path);

}  // namespace loomwise
