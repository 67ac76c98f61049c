#include "io/source_index.hpp"

#include <exception>
#include <optional>

#include "core/alphabet.hpp"
#include "io/fasta.hpp"
#include "io/line_reader.hpp"

namespace loomwise {
namespace {

void index_records(LineReader& reader, const SourceSpec& source, SourceIndex& index,
                   const std::function<void()>& poll) {
  stream_fasta(
      reader,
      [&source, &index](const std::string& name, const std::string& sequence) {
        std::string id = source.identifier(name);
        const std::size_t bad = alphabet::find_invalid(sequence.data(), sequence.size());
        if (bad < sequence.size()) {
          Diagnostic d(DiagnosticCategory::source, "INVALID_SOURCE_NUCLEOTIDE",
                       "invalid source nucleotide", source.path);
          d.identifier = id;
          d.position = static_cast<std::uint64_t>(bad) + 1;
          d.symbol = std::string(1, sequence[bad]);
          index.diagnostics.push_back(std::move(d));
        }
        const auto it = index.lengths.lower_bound(id);
        if (it != index.lengths.end() && it->first == id) {
          Diagnostic d(DiagnosticCategory::source, "DUPLICATE_SEQUENCE_IDENTIFIER",
                       "duplicate sequence identifier", source.path);
          d.identifier = std::move(id);
          index.diagnostics.push_back(std::move(d));
          return;
        }
        index.lengths.emplace_hint(it, std::move(id), sequence.size());
      },
      poll);
}

}  // namespace

SourceIndex index_sources(const std::vector<SourceSpec>& sources,
                          const std::function<void()>& poll) {
  SourceIndex index;
  index.compressions.reserve(sources.size());
  for (const SourceSpec& source : sources) {
    // One opening serves the probe and the reading.
    std::optional<LineReader> reader;
    try {
      reader.emplace(open_fasta(source.path));
      index.compressions.emplace_back(compression_name(reader->compression()));
    } catch (const std::exception& e) {
      index.compressions.emplace_back();
      index.diagnostics.emplace_back(DiagnosticCategory::source, "FASTA_READ", e.what(),
                                     source.path);
      continue;
    }
    try {
      index_records(*reader, source, index, poll);
    } catch (const std::exception& e) {
      index.diagnostics.emplace_back(DiagnosticCategory::source, "INVALID_FASTA", e.what(),
                                     source.path);
    }
  }
  return index;
}

}  // namespace loomwise
