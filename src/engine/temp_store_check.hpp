// The check of the temporary store in one directory: a spool file can be created there, two
// records read back unchanged from two threads at once, and the file is gone once the spool is
// destroyed.
#pragma once

#include <filesystem>

namespace loomwise {

struct TempStoreCheck {
  std::filesystem::path path;  // the spool file that was used
  bool cleaned = false;        // it no longer exists
};

// Throws the spool's TempStoreError, std::runtime_error "spool round trip failed" when a record
// comes back changed, and std::system_error when a thread cannot be started.
TempStoreCheck check_temp_store(const std::filesystem::path& directory);

}  // namespace loomwise
