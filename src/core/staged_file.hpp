// A file replaced whole or not at all. Its bytes go first to a file in the target's folder that
// has no name (O_TMPFILE): a process that ends before commit(), by any signal, SIGKILL included,
// leaves nothing behind, and the target keeps its old bytes. commit() gives the new file the
// target's permissions, names it, and renames it over the target, so a reader sees the old file
// or the new one, never a part. The target is replaced, not rewritten: another hard link to it
// keeps the old text.
//
// Where the file system makes no unnamed files (or /proc cannot name them afterwards), a named
// temporary sibling ".<name>-<hex>" takes their place. It is removed when the staged file goes
// uncommitted, and by a handler of SIGTERM, SIGHUP and SIGQUIT while those keep their default
// action; only SIGKILL, which no process can answer, leaves it behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace loomwise {

// A failure: the errno of the call that failed and what that call was doing.
struct WriteFailure {
  int error = 0;
  const char* step = "";
};

class StagedFile {
 public:
  enum class Naming { unnamed_where_possible, named };

  // Opens the new file beside `target`, the final path (a symbolic link already resolved by the
  // caller). On failure ok() is false and failure() says why (step "create").
  explicit StagedFile(std::string target, Naming naming = Naming::unnamed_where_possible);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Discards the new file unless it was committed; never throws.
  ~StagedFile();

  bool ok() const { return failure_.error == 0; }
  const WriteFailure& failure() const { return failure_; }
  // The descriptor to write the new bytes to; -1 once committed or failed.
  int fd() const { return fd_; }
  // Whether the new file has no name until commit().
  bool unnamed() const { return unnamed_; }

  // Records a failure of writing to fd() (the errno and the step), discarding the new file.
  void fail(int error, const char* step);
  // Syncs the new file, gives it the target's mode (and owner, where the system allows) when the
  // target exists, and puts it in the target's place; false, with failure() set and the target
  // untouched, when any of that fails. Catchable signals wait while the names change.
  bool commit();

 private:
  void discard();

  std::string target_;
  std::string folder_;
  std::string temporary_;  // the name of a named temporary file; empty when unnamed
  int fd_ = -1;
  bool unnamed_ = false;
  int cleanup_slot_ = -1;
  WriteFailure failure_;
};

}  // namespace loomwise
