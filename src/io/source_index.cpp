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

// Measures and checks each record piece by piece: no record is ever held.
class RecordIndexer final : public FastaHandler {
 public:
  RecordIndexer(const SourceSpec& source, SourceIndex& index) : source_(source), index_(index) {}

  void begin_record(const std::string& name) override {
    identifier_ = source_.identifier(name);
    length_ = 0;
    invalid_.reset();
  }

  void sequence(std::string_view bytes) override {
    invalid_.check(bytes, length_);
    length_ += bytes.size();
  }

  void end_record() override {
    invalid_.report(source_.path, identifier_, index_.diagnostics);
    add_length(index_, source_.path, std::move(identifier_), length_);
  }

 private:
  const SourceSpec& source_;
  SourceIndex& index_;
  std::string identifier_;
  std::uint64_t length_ = 0;
  FirstInvalidBase invalid_;
};

}  // namespace

SourceIndex index_sources(const std::vector<SourceSpec>& sources, const std::function<void()>& poll,
                          std::atomic<std::uint64_t>* bytes_read, bool use_indexes) {
  SourceIndex index;
  index.compressions.reserve(sources.size());
  index.indexes.reserve(sources.size());
  for (const SourceSpec& source : sources) {
    index.indexes.push_back(probe_faidx(source.path));
    FaidxProbe& probe = index.indexes.back();
    if (probe.usable && use_indexes) {
      index.compressions.emplace_back(
          compression_name(probe.bgzf ? Compression::gzip : Compression::plain));
      for (const FaidxRecord& record : probe.records) {
        add_length(index, source.path, source.identifier(record.name), record.length);
      }
      continue;
    }
    // One opening serves the probe and the reading.
    std::optional<LineReader> reader;
    try {
      reader.emplace(open_fasta(source.path, bytes_read));
      index.compressions.emplace_back(compression_name(reader->compression()));
    } catch (const InputError& e) {
      index.compressions.emplace_back();
      index.diagnostics.emplace_back(DiagnosticCategory::source, "FASTA_READ", e.what(),
                                     source.path);
      continue;
    }
    try {
      RecordIndexer indexer(source, index);
      scan_fasta(*reader, indexer, poll);
    } catch (const InputError& e) {
      index.diagnostics.emplace_back(DiagnosticCategory::source, "INVALID_FASTA", e.what(),
                                     source.path);
    }
  }
  return index;
}

}  // namespace loomwise
