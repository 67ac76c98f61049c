// Which traversal steps name a segment that no S record ever answered.
//
// A step names its segment "as written". When the segment is not known at the time the
// traversal is read, the reference stays open until an S record of exactly that name (with
// enough fields, whatever becomes of it) comes later in the file; one that never comes makes
// the pair of segment name and traversal identifier unresolved.
//
// Instead of keeping every open (segment, identifier) pair while reading, which for a file that
// puts its traversals before its segments means one entry per step, this keeps the traversals
// that had an unknown step and, from the first of them on, the order in which segments were
// stored. At the end it reads those traversals' steps back from the step spool and decides each
// step from that order: memory stays at a few bytes per segment, whatever the file's order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/spool.hpp"
#include "io/paged_table.hpp"
#include "io/segment_index.hpp"
#include "io/steps.hpp"

namespace loomwise {

class ForwardReferences {
 public:
  // A traversal that named at least one segment unknown when it was read. `identifier` must
  // stay valid until unresolved() has run.
  void add_traversal(const std::string* identifier, RecordType type, RecordRef steps);

  // An S record with enough fields named `name`; `stored` tells whether it added the segment to
  // the index (it did not when it was a duplicate, had no sequence or a bad one). Call after the
  // index was updated. Cheap until the first traversal was added.
  void add_segment_record(std::string_view name, bool stored);

  // The unresolved pairs of segment name and traversal identifier, sorted by name and then
  // identifier, without repeats. Reads the added traversals from `step_spool` (whose records
  // must all be written by then); throws the spool's errors.
  std::vector<std::pair<std::string, const std::string*>> unresolved(const SegmentIndex& segments,
                                                                     const Spool& step_spool) const;

 private:
  struct Traversal {
    const std::string* identifier;
    RecordType type;
    RecordRef steps;
  };

  // Values by segment number, 0 meaning none. Paged, with numbers far beyond what the count
  // justifies kept in a map, as in the segment index.
  class NumberTable {
   public:
    void set(std::uint64_t n, std::uint64_t value);
    std::uint64_t get(std::uint64_t n) const noexcept;

   private:
    PagedTable<std::uint64_t, 12> pages_;
    std::unordered_map<std::uint64_t, std::uint64_t> sparse_;
    std::uint64_t count_ = 0;
  };

  static constexpr std::uint64_t kOtherSpelling = std::uint64_t{1} << 63;

  std::vector<Traversal> traversals_;  // the k-th added traversal has "epoch" k
  // For a numeric segment stored after the first traversal was added: the number of traversals
  // added before it was stored, with kOtherSpelling set when it was stored under a spelling with
  // leading zeros, which other_spellings_ then holds.
  NumberTable stored_at_;
  std::map<std::uint64_t, std::string> other_spellings_;
  // For S records that stored nothing: the number of traversals added before the last of them,
  // by name as written.
  std::unordered_map<std::string, std::uint64_t> unstored_at_;
};

}  // namespace loomwise
