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

// The same index, made by several threads at once: every thread that calls read() claims the
// next file nobody has claimed, until none is left, and what each file holds is kept apart;
// finish() then puts the files together in request order, so the index (its diagnostics and
// their order included) is index_sources's whichever thread read which file.
class SourceIndexer {
 public:
  // `sources` (and `bytes_read`) must outlive the object.
  SourceIndexer(const std::vector<SourceSpec>& sources, std::atomic<std::uint64_t>* bytes_read,
                bool use_indexes = true);
  ~SourceIndexer();
  SourceIndexer(const SourceIndexer&) = delete;
  SourceIndexer& operator=(const SourceIndexer&) = delete;

  // Reads files until none is left to claim; any number of threads may call it at once. `poll`
  // is called as index_sources calls it, on this thread, for the files this call reads.
  // `inflate_here`: a gzip file is inflated on this thread rather than on a thread of the
  // reader's own (for a caller that reads several files at once, one thread each). What
  // index_sources lets through propagates, the file then left incomplete. Returns the number of
  // files this call read.
  std::size_t read(const std::function<void()>& poll, bool inflate_here);

  // The index; call once, after every read() has returned, none by throwing.
  SourceIndex finish();

 private:
  struct File;
  void read_file(std::size_t s, const std::function<void()>& poll, bool inflate_here);

  const std::vector<SourceSpec>& sources_;
  std::atomic<std::uint64_t>* bytes_read_;
  const bool use_indexes_;
  std::atomic<std::size_t> next_{0};
  std::vector<File> files_;  // one per source, each written by the thread that claimed it
};

}  // namespace loomwise
