/*
 * Builds the table of sequence lengths in two phases. In the first, threads claim files through a
 * shared counter and each fills only the slot of the file it claimed, either from a usable faidx
 * index or by scanning the FASTA text through a handler that keeps lengths and bad bases but no
 * sequence. In the second, one thread walks the slots in request order and merges them. Repeated
 * identifiers are resolved only in that merge, so which record counts as the first does not depend
 * on how the threads were scheduled.
 */
#include "io/source_index.hpp"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "core/input_error.hpp"
#include "io/faidx.hpp"
#include "io/fasta.hpp"
#include "io/line_reader.hpp"
#include "io/source_records.hpp"

namespace loomwise {
namespace {

// Records the length of the record `identifier` of the file `path`, unless an earlier record
// holds the identifier: the first one wins, and the repeat becomes a diagnostic.
void add_length(SourceIndex& index, const std::filesystem::path& path, std::string identifier,
                std::uint64_t length) {
  // One search serves both purposes: it lands on the identifier itself when that is present, and
  // otherwise on the place where it belongs, which then serves as the insertion hint.
  const auto it = index.lengths.lower_bound(identifier);
  if (it != index.lengths.end() && it->first == identifier) {
    Diagnostic d(DiagnosticCategory::source, "DUPLICATE_SEQUENCE_IDENTIFIER",
                 "duplicate sequence identifier", path);
    d.identifier = std::move(identifier);
    index.diagnostics.push_back(std::move(d));
    return;
  }
  index.lengths.emplace_hint(it, std::move(identifier), length);
}

}  // namespace

// What one file holds, in file order: its records, the bases outside the alphabet of some of
// them, and the fault that ended it, if one did.
struct SourceIndexer::File {
  FaidxProbe probe;
  std::string compression;  // "" when the file did not open
  std::vector<std::pair<std::string, std::uint64_t>> records;  // identifier and length
  std::vector<std::pair<std::size_t, Diagnostic>> invalid;     // after the record of that place
  std::optional<Diagnostic> fault;
};

namespace {

// Measures and checks each record piece by piece: no record is ever held.
class RecordIndexer final : public FastaHandler {
 public:
  RecordIndexer(const SourceSpec& source, std::vector<std::pair<std::string, std::uint64_t>>& records,
                std::vector<std::pair<std::size_t, Diagnostic>>& invalid)
      : source_(source), records_(records), invalid_records_(invalid) {}

  void begin_record(const std::string& name) override {
    identifier_ = source_.identifier(name);
    length_ = 0;
    invalid_.reset();
  }

  void sequence(std::string_view bytes) override {
    // The length before this piece is added is the offset of the piece's first base in the record,
    // so the check must come before the addition. With pieces of 60 and 40 bases, the second is
    // checked at offset 60.
    invalid_.check(bytes, length_);
    length_ += bytes.size();
  }

  void end_record() override {
    // Reported into a scratch list first, so that each diagnostic can be tagged with its record's
    // place. That place is the current size of the record list, so the record itself is appended
    // last, which also keeps the identifier intact until the report has used it.
    invalid_.report(source_.path, identifier_, found_);
    for (Diagnostic& d : found_) invalid_records_.emplace_back(records_.size(), std::move(d));
    found_.clear();
    records_.emplace_back(std::move(identifier_), length_);
  }

 private:
  const SourceSpec& source_;
  std::vector<std::pair<std::string, std::uint64_t>>& records_;
  std::vector<std::pair<std::size_t, Diagnostic>>& invalid_records_;
  std::vector<Diagnostic> found_;
  std::string identifier_;
  std::uint64_t length_ = 0;
  FirstInvalidBase invalid_;
};

}  // namespace

SourceIndexer::SourceIndexer(const std::vector<SourceSpec>& sources,
                             std::atomic<std::uint64_t>* bytes_read, bool use_indexes)
    : sources_(sources), bytes_read_(bytes_read), use_indexes_(use_indexes), files_(sources.size()) {}

// Defined here because destroying the vector of File needs the complete type, which the header
// only declares.
SourceIndexer::~SourceIndexer() = default;

std::size_t SourceIndexer::read(const std::function<void()>& poll, bool inflate_here) {
  std::size_t files = 0;
  while (true) {
    // The atomic increment hands each position to one caller only. The counter runs past the end:
    // with 2 sources and 3 threads, claims 0 and 1 read files and every thread stops on a claim of
    // 2 or more.
    const std::size_t s = next_.fetch_add(1);
    if (s >= sources_.size()) return files;
    read_file(s, poll, inflate_here);
    ++files;
  }
}

void SourceIndexer::read_file(std::size_t s, const std::function<void()>& poll, bool inflate_here) {
  const SourceSpec& source = sources_[s];
  File& file = files_[s];
  file.probe = probe_faidx(source.path);
  // The file's text is not opened for reading here; the records stay in the probe, and finish()
  // takes the lengths from there under this same condition.
  if (file.probe.usable && use_indexes_) {
    file.compression = compression_name(file.probe.bgzf ? Compression::gzip : Compression::plain);
    return;
  }
  // One opening serves the probe and the reading.
  std::optional<LineReader> reader;
  try {
    reader.emplace(open_fasta(source.path, bytes_read_, !inflate_here));
    file.compression = compression_name(reader->compression());
  } catch (const InputError& e) {
    file.fault.emplace(DiagnosticCategory::source, "FASTA_READ", e.what(), source.path);
    return;
  }
  try {
    RecordIndexer indexer(source, file.records, file.invalid);
    // Results go straight into the file's slot, so when the scan throws, the records that had
    // already ended are still there for finish() to index.
    scan_fasta(*reader, indexer, poll);
  } catch (const InputError& e) {
    file.fault.emplace(DiagnosticCategory::source, "INVALID_FASTA", e.what(), source.path);
  }
}

SourceIndex SourceIndexer::finish() {
  SourceIndex index;
  index.compressions.reserve(sources_.size());
  index.indexes.reserve(sources_.size());
  for (std::size_t s = 0; s < sources_.size(); ++s) {
    const SourceSpec& source = sources_[s];
    File& file = files_[s];
    index.compressions.push_back(std::move(file.compression));
    if (file.probe.usable && use_indexes_) {
      for (const FaidxRecord& record : file.probe.records) {
        add_length(index, source.path, source.identifier(record.name), record.length);
      }
    } else {
      std::size_t next_invalid = 0;
      for (std::size_t r = 0; r < file.records.size(); ++r) {
        // Merges two lists that are both in file order. If records 0 and 2 have bad bases, the
        // order is: diagnostic of 0, length of 0, length of 1, diagnostic of 2, length of 2. A
        // record's bad base therefore precedes its duplicate report.
        for (; next_invalid < file.invalid.size() && file.invalid[next_invalid].first == r;
             ++next_invalid) {
          index.diagnostics.push_back(std::move(file.invalid[next_invalid].second));
        }
        add_length(index, source.path, std::move(file.records[r].first), file.records[r].second);
      }
      if (file.fault) index.diagnostics.push_back(std::move(*file.fault));
    }
    index.indexes.push_back(std::move(file.probe));
    // Frees what the file held before the next one is merged, so the slots and the growing index
    // are not both kept in full.
    file = File();
  }
  return index;
}

SourceIndex index_sources(const std::vector<SourceSpec>& sources, const std::function<void()>& poll,
                          std::atomic<std::uint64_t>* bytes_read, bool use_indexes) {
  SourceIndexer indexer(sources, bytes_read, use_indexes);
  indexer.read(poll, false);
  return indexer.finish();
}

}  // namespace loomwise
