// The check of the temporary store in one directory: a spool file can be created there, two
// records read back unchanged from two threads at once, and the file is gone once the spool is
// destroyed.
#pragma once

#include <filesystem>

namespace loomwise {

struct TempStoreCheck {
  std::filesystem::path path;  // the spool file that was used
  // Nothing exists at `path` once the spool is gone. The spool removes the name as it creates
  // the file, and again at its end should that have been refused, so this is false only on a
  // file system that refused both: the one case where an audit there would leave files behind.
  bool cleaned = false;
};

// Throws the spool's TempStoreError, std::runtime_error "spool round trip failed" when a record
// comes back changed, and std::system_error when a thread cannot be started.
TempStoreCheck check_temp_store(const std::filesystem::path& directory);

}  // namespace loomwise
