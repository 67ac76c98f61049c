// The GFA 1.x reader: one pass over a plain or gzip graph file that keeps segment sequences and
// traversal step texts in two spool files and only names, references and small working sets in
// memory. Problems in the file become diagnostics and never stop the reading, with one
// exception: a header that declares another major version than 1 ends it, since nothing after
// it can be read with the GFA 1 grammar.
//
// Only blunt graphs are spelled. L records are not kept; their overlap field is only checked, so
// that a graph whose links overlap is reported instead of being spelled wrongly.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics.hpp"
#include "io/graph.hpp"
#include "io/segment_index.hpp"

namespace loomwise {

struct GraphReadOptions {
  // A P record named "name[start-end]" (decimal, start < end) is a fragment of the path "name"
  // that addresses [start, end) of its source, read like a W record with that range.
  bool path_subranges = false;
  // When set, every byte read from the graph file (compressed, if it is) is added to it.
  std::atomic<std::uint64_t>* bytes_read = nullptr;
  // Threads the reading may use, the caller's included: long step lists are checked by this
  // many at once, the lines of each block of the file (split, S sequences and L overlaps
  // checked) are read ahead by this many at once, and a BGZF graph is inflated by this many at
  // once (the line reader's thread and those it starts). The result does not depend on it, nor
  // do the diagnostics, their lines or their order.
  std::uint64_t threads = 1;
  // Segments longer than this many bases are reported (SEGMENT_TOO_LONG) and not stored. At
  // most SegmentIndex::kMostLength, the longest the index holds; lower only to try the limit
  // on small files.
  std::uint64_t most_segment_bases = SegmentIndex::kMostLength;
};

struct GraphReadResult {
  Graph graph;
  std::vector<Diagnostic> diagnostics;
};

// Reads the graph at `path`, creating both spools in `temp_dir`. `source_lengths` (source
// identifier to sequence length) serves only to check walk and fragment ranges. `poll`, when
// set, is called after every 1,024th line, once for every block of the file a line does not end
// in (so all through a line of any length), between the pieces of a long step list that the
// reading thread checks and while it waits for the others, and once after the last line;
// whatever it throws propagates, once the workers are done with what they had taken.
//
// The graph may be a named pipe or a process substitution: it is opened and read once.
//
// Throws the line reader's InputError when the file cannot be opened or read, its gzip
// data is damaged or its start is not text ("not a text file"), "no line is a GFA record" when
// not one line is a record of a GFA 1.x type (H, S, L, P, W, C, J) or of GFA 2 (comments alone
// and an empty file included), the spool's TempStoreError, and std::bad_alloc. A segment
// longer than the index holds is a diagnostic like any other (SEGMENT_TOO_LONG). While it waits for
// a pipe's writer, `poll` is called too, once every kWaitSlice (core/cancellation.hpp).
//
// A file in GFA 2, known by a header that declares version 2 or, without one, by its first
// GFA 2 segment ("S <name> <length> <sequence>") or record (E, F, G, O, U), is reported once
// (UNSUPPORTED_GFA_VERSION) and read no further.
GraphReadResult read_graph(const std::filesystem::path& path,
                           const std::map<std::string, std::uint64_t>& source_lengths,
                           const std::filesystem::path& temp_dir, const std::function<void()>& poll,
                           const GraphReadOptions& options = {});

// Source lengths that may still be being gathered while the graph is read: `get` is called at
// most once, after the last line, and only when a range needs checking. Whatever it throws
// propagates from read_graph.
class LaterSourceLengths {
 public:
  explicit LaterSourceLengths(std::function<const std::map<std::string, std::uint64_t>&()> get)
      : get(std::move(get)) {}
  std::function<const std::map<std::string, std::uint64_t>&()> get;
};

// As above, with the range checks made once the graph has been read; the diagnostics are the
// same, in the same order.
GraphReadResult read_graph(const std::filesystem::path& path,
                           const LaterSourceLengths& source_lengths,
                           const std::filesystem::path& temp_dir, const std::function<void()>& poll,
                           const GraphReadOptions& options = {});

}  // namespace loomwise
