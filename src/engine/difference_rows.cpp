/*
 * Turns difference kinds into fixed text labels and builds the single row that stands for a source
 * record without any traversal.
 */
#include "engine/difference_rows.hpp"

#include <utility>

namespace loomwise {

const char* difference_kind_name(DifferenceKind kind) noexcept {
  switch (kind) {
    case DifferenceKind::SUBSTITUTION: return "SUBSTITUTION";
    case DifferenceKind::INSERTION: return "INSERTION";
    case DifferenceKind::DELETION: return "DELETION";
    case DifferenceKind::COMPLEX: return "COMPLEX";
    case DifferenceKind::NOT_EMBEDDED: return "NOT_EMBEDDED";
    case DifferenceKind::MISSING_PATH: return "MISSING_PATH";
  }
  // Reached only when kind holds a value outside the enumerators, such as 6 cast from an integer.
  return "COMPLEX";
}

Difference missing_path_row(std::string identifier, std::uint64_t source_index,
                            std::string source_record, std::uint64_t source_length) {
  Difference d;
  d.identifier = std::move(identifier);
  d.source_index = source_index;
  d.source_record = std::move(source_record);
  d.kind = DifferenceKind::MISSING_PATH;
  d.source_start = 0;
  // Exclusive end, so the row spans the whole record; record number, graph range, bases and site
  // stay unset.
  d.source_end = source_length;
  return d;
}

}  // namespace loomwise
