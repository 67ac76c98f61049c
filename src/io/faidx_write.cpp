// Writing a file's faidx index with htslib, each index file replaced whole.
#include <fcntl.h>
#include <htslib/faidx.h>
#include <htslib/hts_log.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "core/input_error.hpp"
#include "io/faidx.hpp"
#include "io/input_file.hpp"
#include "io/random_access.hpp"

namespace loomwise {
namespace {

std::string system_reason() { return std::strerror(errno); }

// A new file in the folder of `target`, unnamed (O_TMPFILE) where the file system allows it, so
// that no signal can leave it behind; given the target's name by commit() alone. Where the file
// system has no unnamed files, it is a named one beside the target, removed unless committed.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::filesystem::path target) : target_(std::move(target)) {
    std::filesystem::path folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      writable_ = "/proc/self/fd/" + std::to_string(fd_);
      return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      throw InputError("cannot write the index beside the file: " + system_reason());
    }
    std::string name = temporary_name();
    fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0) throw InputError("cannot write the index beside the file: " + system_reason());
    named_ = name;
    writable_ = std::move(name);
  }
  ~ReplacementFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!named_.empty()) ::unlink(named_.c_str());
  }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // A name through which htslib can open the file and write it.
  const std::string& writable() const { return writable_; }

  // Puts the complete file in the target's place, in one rename.
  void commit() {
    if (named_.empty()) {
      // An unnamed file takes a name of its own first: rename() then replaces the old index in
      // one step, where linkat() would not write over it.
      const std::string name = temporary_name();
      if (::linkat(AT_FDCWD, writable_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        throw InputError("cannot write the index beside the file: " + system_reason());
      }
      named_ = name;
    }
    if (::rename(named_.c_str(), target_.c_str()) != 0) {
      throw InputError("cannot write the index beside the file: " + system_reason());
    }
    named_.clear();
  }

 private:
  std::string temporary_name() const {
    std::random_device random;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    return target_.string() + ".tmp-" + suffix;
  }

  std::filesystem::path target_;
  int fd_ = -1;
  std::string writable_;
  std::string named_;  // the file's name while it has one that is not the target's
};

// htslib reports its failures on stderr; a library in an R session must not, and each failure
// here becomes an error of its own. Its level is restored after the call.
class QuietHtslib {
 public:
  QuietHtslib() : level_(hts_get_log_level()) { hts_set_log_level(HTS_LOG_OFF); }
  ~QuietHtslib() { hts_set_log_level(level_); }
  QuietHtslib(const QuietHtslib&) = delete;
  QuietHtslib& operator=(const QuietHtslib&) = delete;

 private:
  enum htsLogLevel level_;
};

}  // namespace

void write_faidx(const std::filesystem::path& path) {
  const RandomAccessKind kind = random_access_kind(path);
  if (kind == RandomAccessKind::gzip) {
    throw InputError(
        "plain gzip cannot be indexed for random access: recompress it with bgzip "
        "(gzip -dc FILE.gz | bgzip > FILE.bgz), then index that");
  }
  if (kind == RandomAccessKind::other) {
    InputFile file(path, false);
    const char* message = unsupported_compression_message(file.probe());
    throw InputError(message != nullptr ? message : "input is not FASTA");
  }
  const bool bgzf = kind == RandomAccessKind::bgzf;
  ReplacementFile fai(index_path(path, ".fai"));
  std::optional<ReplacementFile> gzi;
  if (bgzf) gzi.emplace(index_path(path, ".gzi"));
  {
    const QuietHtslib quiet;
    if (fai_build3(path.c_str(), fai.writable().c_str(), bgzf ? gzi->writable().c_str() : nullptr) !=
        0) {
      throw InputError(
          "htslib could not index the file (is it FASTA, with lines of equal length in each "
          "record?)");
    }
  }
  // The .gzi first: an index is used only with a .gzi beside it that is no older than the file.
  if (gzi) gzi->commit();
  fai.commit();
}

}  // namespace loomwise
