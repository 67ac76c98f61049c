// .Call entry points that write results: every write checked, to standard output or to a file
// that replaces its target whole once complete, and the kind of a path that is about to be
// written.
#include <Rcpp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "core/checked_write.hpp"
#include "core/staged_file.hpp"
#include "r/entry_points.hpp"
#include "r/interrupt.hpp"

namespace {

// The outcome as R reads it: c(kind, reason), kind "" when all went well, "closed" when the
// reader of standard output went away, "failed" otherwise, with the system's reason.
Rcpp::CharacterVector outcome(const char* kind, int error, const char* step) {
  std::string reason;
  if (error) reason = std::string(step) + ": " + std::strerror(error);
  return Rcpp::CharacterVector::create(kind, reason);
}

Rcpp::CharacterVector failure(int error, const char* step) {
  return outcome(error == EPIPE ? "closed" : "failed", error, step);
}

Rcpp::CharacterVector failure(const loomwise::WriteFailure& f) { return failure(f.error, f.step); }

// Each line and a line end. R is polled for an interrupt after every chunk and whenever an
// interrupt ended a write early, so that a reader that stops reading cannot hold an interrupt
// back; what the poll throws leaves here.
bool write_lines(int fd, SEXP lines) {
  loomwise::CheckedWriter writer(fd, 1 << 20, loomwise::r::poll_interrupt);
  const R_xlen_t n = XLENGTH(lines);
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP line = STRING_ELT(lines, i);
    writer.append(std::string_view(CHAR(line), static_cast<std::size_t>(XLENGTH(line))));
    writer.append("\n");
    if (writer.error()) break;
  }
  if (!writer.flush()) {
    errno = writer.error();
    return false;
  }
  return true;
}

void check_lines(SEXP lines) {
  if (TYPEOF(lines) != STRSXP) Rcpp::stop("lines must be a character vector");
}

// A staged file lives in an external pointer until it is committed or discarded; the finalizer
// discards one that R let go uncommitted, also when R ends.
loomwise::StagedFile* staged_file(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP) Rcpp::stop("not a staged file");
  return static_cast<loomwise::StagedFile*>(R_ExternalPtrAddr(handle));
}

void discard_staged(SEXP handle) {
  delete staged_file(handle);
  R_ClearExternalPtr(handle);
}

extern "C" void finalize_staged(SEXP handle) { discard_staged(handle); }

}  // namespace

extern "C" SEXP _loomwiseAudit_path_kind(SEXP path) {
  BEGIN_RCPP
  switch (loomwise::path_kind(Rcpp::as<std::string>(path))) {
    case loomwise::PathKind::absent: return Rcpp::wrap("absent");
    case loomwise::PathKind::regular: return Rcpp::wrap("regular");
    case loomwise::PathKind::directory: return Rcpp::wrap("directory");
    case loomwise::PathKind::symlink_to_regular: return Rcpp::wrap("symlink");
    case loomwise::PathKind::dangling_symlink: return Rcpp::wrap("dangling symlink");
    case loomwise::PathKind::other: return Rcpp::wrap("other");
  }
  return Rcpp::wrap("other");
  END_RCPP
}

// Writes `lines` (a character vector, bytes as they are) to standard output through its file
// descriptor; what R printed before through its own buffer must be flushed by the caller.
extern "C" SEXP _loomwiseAudit_write_stdout(SEXP lines) {
  BEGIN_RCPP
  check_lines(lines);
  const loomwise::QuietWriteSignals quiet;
  if (!write_lines(STDOUT_FILENO, lines)) return failure(errno, "write");
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode) &&
      ::fsync(STDOUT_FILENO) != 0 && errno != EINVAL) {
    return failure(errno, "sync");
  }
  return outcome("", 0, "");
  END_RCPP
}

// Writes `lines` to a new file that is to replace `path` (the final path, links resolved):
// list(outcome, file), `file` the staged file to commit, NULL when the writing failed.
extern "C" SEXP _loomwiseAudit_stage_file(SEXP path, SEXP lines) {
  BEGIN_RCPP
  check_lines(lines);
  const std::string target = Rcpp::as<std::string>(path);
  const loomwise::QuietWriteSignals quiet;
  auto file = std::make_unique<loomwise::StagedFile>(target);
  if (file->ok() && !write_lines(file->fd(), lines)) file->fail(errno, "write");
  if (!file->ok()) return Rcpp::List::create(failure(file->failure()), R_NilValue);
  Rcpp::RObject handle(R_MakeExternalPtr(file.get(), R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(handle, finalize_staged, TRUE);
  file.release();
  return Rcpp::List::create(outcome("", 0, ""), handle);
  END_RCPP
}

// Puts a staged file in its target's place; the outcome says whether it is there.
extern "C" SEXP _loomwiseAudit_commit_file(SEXP handle) {
  BEGIN_RCPP
  loomwise::StagedFile* file = staged_file(handle);
  if (file == nullptr) Rcpp::stop("the staged file is gone");
  const bool committed = file->commit();
  const loomwise::WriteFailure why = file->failure();
  discard_staged(handle);
  return committed ? outcome("", 0, "") : failure(why);
  END_RCPP
}

// Lets a staged file go without putting it in place: its bytes are dropped.
extern "C" SEXP _loomwiseAudit_discard_file(SEXP handle) {
  BEGIN_RCPP
  if (staged_file(handle) != nullptr) discard_staged(handle);
  return R_NilValue;
  END_RCPP
}
