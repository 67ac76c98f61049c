/*
 * Gives a record type's GFA letter as a static string, "P" for anything but walk.
 */
#include "io/graph.hpp"

namespace loomwise {

const char* record_type_name(RecordType type) noexcept {
  return type == RecordType::walk ? "W" : "P";
}

}  // namespace loomwise
