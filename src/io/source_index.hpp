// The first pass over the source FASTA files: the length of every source sequence by
// identifier, the compression of every file, and every problem found in them. No sequence is
// kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/source_naming.hpp"
#include "io/faidx.hpp"

namespace loomwise {

struct SourceIndex {
  // Identifier (after each file's naming mode) to sequence length; the first record of a
  // repeated identifier wins.
  std::map<std::string, std::uint64_t> lengths;
  // One entry per source in request order: "plain", "gzip", or "" for a file that did not open.
  std::vector<std::string> compressions;
  std::vector<Diagnostic> diagnostics;
  // One entry per source in request order: how its faidx index was found (FaidxProbe). A
  // source whose index is usable was not read here: its lengths are the index's, and the
  // reader of its records (io/source_records.hpp) checks them, and its bases, against the file.
  std::vector<FaidxProbe> indexes;
};

// Streams every source in request order, except those with a usable faidx index, whose lengths
// (and repeated identifiers) are taken from the index. A bad file becomes diagnostics of
// category source ("FASTA_READ", "INVALID_FASTA", "INVALID_SOURCE_NUCLEOTIDE",
// "DUPLICATE_SEQUENCE_IDENTIFIER"), and records read before a fault stay indexed. `poll`, when
// set, is called every 1,024 lines and once at the end of each file.
//
// A file's InputError becomes its diagnostic; whatever else is thrown (by `poll`, or
// std::bad_alloc) propagates.
//
// `bytes_read`, when set, receives every byte read from the files as it is read.
//
// With `use_indexes` false, every source is streamed, as if none had an index (the probes are
// still made and kept).
SourceIndex index_sources(const std::vector<SourceSpec>& sources, const std::function<void()>& poll,
                          std::atomic<std::uint64_t>* bytes_read = nullptr,
                          bool use_indexes = true);

}  // namespace loomwise
