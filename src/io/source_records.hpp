// Reading a source's records for the audit: streamed in file order, or one by one at random
// through the source's faidx index. A source with a usable index was not read before (the
// source index took its lengths from the index), so every record read here is checked against
// the index (names, lengths, line layout) and its bases against the alphabet; each problem is
// a diagnostic of category source, in file order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alphabet.hpp"
#include "core/diagnostics.hpp"
#include "core/source_naming.hpp"
#include "io/faidx.hpp"

namespace loomwise {

// The diagnostic "INVALID_SOURCE_NUCLEOTIDE" for the record `identifier` of the file `path`,
// whose first byte outside the alphabet is `symbol`, at the 0-based `offset`.
Diagnostic invalid_source_nucleotide(const std::filesystem::path& path,
                                     const std::string& identifier, std::uint64_t offset,
                                     char symbol);

// The first byte outside the alphabet of a record seen piece by piece (or whole).
class FirstInvalidBase {
 public:
  void reset() { found_ = false; }
  // `bytes` start `offset` bytes into the record.
  void check(std::string_view bytes, std::uint64_t offset) {
    if (found_) return;
    const std::size_t bad = alphabet::find_invalid(bytes.data(), bytes.size());
    if (bad >= bytes.size()) return;
    found_ = true;
    offset_ = offset + bad;
    symbol_ = bytes[bad];
  }
  // Appends "INVALID_SOURCE_NUCLEOTIDE" to `into` when a byte was found.
  void report(const std::filesystem::path& path, const std::string& identifier,
              std::vector<Diagnostic>& into) const {
    if (found_) into.push_back(invalid_source_nucleotide(path, identifier, offset_, symbol_));
  }

 private:
  bool found_ = false;
  std::uint64_t offset_ = 0;
  char symbol_ = 0;
};

// Where the records of a streamed source go, in file order.
class SourceRecordSink {
 public:
  virtual ~SourceRecordSink() = default;
  // Whether the record `identifier` is wanted whole; the others are only measured.
  virtual bool wants(const std::string& identifier) const = 0;
  // A wanted record opens, `sequence` empty: the sink may reserve there the bytes it expects
  // (and account for them before a byte is written).
  virtual void begin(const std::string& name, const std::string& identifier,
                     std::string& sequence) = 0;
  // A wanted record, complete. The sink may take its bytes (move or swap them out).
  virtual void record(const std::string& name, std::string identifier, std::string& sequence) = 0;
  // A record not wanted, with its length.
  virtual void measured(const std::string& name, std::string identifier,
                        std::uint64_t length) = 0;
};

// Streams `source` to its end, each record handed to `sink`; `poll` is called as scan_fasta
// calls it. `index`, when the source has a usable one, is the index every record is checked
// against: the file's records are the index's, in order, and a wanted record's bases are in
// the alphabet; each problem, and a fault of the file (as "INVALID_FASTA"), is appended to
// `problems`, before the record is handed on. Without an index a fault of the file propagates
// as InputError; with or without, so does a file that does not open, and whatever the sink or
// `poll` throw. `inflate_here`: a gzip file is inflated on the calling thread, not on a thread
// of the reader's own (for callers that stream several sources at once, a thread each).
void stream_source_records(const SourceSpec& source, const FaidxProbe* index,
                           SourceRecordSink& sink, const std::function<void()>& poll,
                           std::vector<Diagnostic>& problems, bool inflate_here = false);

// Reads records of indexed sources at random, keeping one file open while the reads stay in
// it. Each problem becomes a "STALE_SOURCE_INDEX" diagnostic appended to the caller's list.
class IndexedRecordReader {
 public:
  // Makes the source `source_index` (`source`, with the usable `index`) the open one, unless it
  // is. False when its file cannot be read: the problem, about `record`, was appended.
  bool open(std::uint64_t source_index, const SourceSpec& source, const FaidxProbe& index,
            const FaidxRecord& record, std::vector<Diagnostic>& problems);
  // Reads `record` of the open source into `sequence`; `poll` is called between pieces of a
  // long record, and what it throws propagates. False when the record disagrees with its index
  // (the problem appended). A byte outside the alphabet is appended too, and the record kept.
  bool read(const SourceSpec& source, const FaidxRecord& record, std::string& sequence,
            const std::function<void()>& poll, std::vector<Diagnostic>& problems);

 private:
  std::uint64_t source_ = 0;
  std::optional<IndexedFasta> file_;
};

}  // namespace loomwise
