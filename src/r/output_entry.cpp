// .Call entry points that write results: every write checked, to a new file or to standard
// output, and the kind of a path that is about to be written.
#include <Rcpp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/checked_write.hpp"
#include "r/entry_points.hpp"
#include "r/interrupt.hpp"

namespace {

// Closes a descriptor that an error or interrupt left open.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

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

// Each line and a line end; R is polled for an interrupt now and then between lines.
bool write_lines(loomwise::CheckedWriter& writer, SEXP lines) {
  const R_xlen_t n = XLENGTH(lines);
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP line = STRING_ELT(lines, i);
    writer.append(std::string_view(CHAR(line), static_cast<std::size_t>(XLENGTH(line))));
    writer.append("\n");
    if (writer.error()) return false;
    if ((i & 0xFFFF) == 0xFFFF) loomwise::r::poll_interrupt();
  }
  return writer.flush();
}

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

// Writes `lines` (a character vector, bytes as they are) to a new file `path`, which must not
// exist, and syncs it; or, when `path` is NULL, to standard output.
extern "C" SEXP _loomwiseAudit_write_lines(SEXP path, SEXP lines) {
  BEGIN_RCPP
  if (TYPEOF(lines) != STRSXP) Rcpp::stop("lines must be a character vector");
  const loomwise::QuietWriteSignals quiet;
  if (Rf_isNull(path)) {
    // What R printed before through its own buffer goes first.
    std::fflush(stdout);
    loomwise::CheckedWriter writer(STDOUT_FILENO);
    if (!write_lines(writer, lines)) return failure(writer.error(), "write");
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode) &&
        ::fsync(STDOUT_FILENO) != 0 && errno != EINVAL) {
      return failure(errno, "sync");
    }
    return outcome("", 0, "");
  }
  const std::string file = Rcpp::as<std::string>(path);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno, "create");
  FileCloser owner(fd);
  loomwise::CheckedWriter writer(fd);
  if (!write_lines(writer, lines)) return failure(writer.error(), "write");
  if (::fsync(fd) != 0) return failure(errno, "sync");
  if (::close(owner.release()) != 0) return failure(errno, "close");
  return outcome("", 0, "");
  END_RCPP
}
