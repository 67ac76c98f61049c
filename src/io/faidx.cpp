#include "io/faidx.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/decimal.hpp"
#include "core/input_error.hpp"
#include "core/page_advice.hpp"
#include "io/fasta.hpp"
#include "io/line_reader.hpp"
#include "io/random_access.hpp"

namespace loomwise {
namespace {

// The whole of a small file, or the system's reason why it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  text.clear();
  char buffer[1 << 16];
  while (true) {
    const ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::string(std::strerror(error));
    }
    if (r == 0) break;
    text.append(buffer, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return std::nullopt;
}

// The index's lines, in file order; false for anything but five or six tab-separated fields
// of a name and decimal numbers.
bool parse_fai(std::string_view text, std::vector<FaidxRecord>& records) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    fields.clear();
    while (true) {
      const std::size_t tab = line.find('\t');
      fields.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (fields.size() != 5 && fields.size() != 6) return false;
    FaidxRecord r;
    r.name = std::string(fields[0]);
    if (r.name.empty() || !parse_unsigned_decimal(fields[1], r.length) ||
        !parse_unsigned_decimal(fields[2], r.offset) ||
        !parse_unsigned_decimal(fields[3], r.line_bases) ||
        !parse_unsigned_decimal(fields[4], r.line_width)) {
      return false;
    }
    records.push_back(std::move(r));
  }
  return true;
}

// Line ends of one or two bytes, and sizes whose arithmetic stays far from overflow.
bool plausible_layout(const FaidxRecord& r) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 56;
  if (r.length >= kLimit || r.offset >= kLimit || r.line_width >= kLimit) return false;
  if (r.length == 0) return true;
  return r.line_bases > 0 && (r.line_width == r.line_bases + 1 || r.line_width == r.line_bases + 2);
}

std::string_view line_end_of(const FaidxRecord& r) {
  return r.line_width - r.line_bases == 2 ? "\r\n" : "\n";
}

// The file offset just past the record's last base.
std::uint64_t bases_end(const FaidxRecord& r) {
  if (r.length == 0) return r.offset;
  const std::uint64_t last = r.length - 1;
  return r.offset + (last / r.line_bases) * r.line_width + last % r.line_bases + 1;
}

// The file offset of the record's last line of bases.
std::uint64_t last_line_start(const FaidxRecord& r) {
  return r.offset + ((r.length - 1) / r.line_bases) * r.line_width;
}

// Whether one line of bases, as the index places it, is one the stream reads the same: it is
// not a header, holds no line feed, and, with line feeds alone, does not end in the carriage
// return that the stream would drop.
bool bases_line_as_streamed(std::string_view line, bool crlf) {
  if (line.empty()) return true;
  if (line.front() == '>') return false;
  if (!crlf && line.back() == '\r') return false;
  return std::memchr(line.data(), '\n', line.size()) == nullptr;
}

// What lies between two indexed records (or before the first, or after the last), read as the
// stream reads it: the line end of the record before, then blank lines and header lines only.
// A header followed by another header (or by the end) is a record without bases, which faidx
// indexes leave out; it is added to `records` as such, so that the records stay those of the
// stream. Anything else (a line of bases, a header without a name) means the index lacks what
// the file holds.
class Between {
 public:
  Between(RandomAccessFile& file, std::vector<FaidxRecord>& records)
      : file_(file), records_(records) {}

  // The bytes [from, to) between the records `before` and `next` (null: none), whose header
  // must end them; `to` is UINT64_MAX for the bytes after the last record, to the end of the
  // file. `line_end` is the line end that `before` owes (empty when it has no bases). Empty
  // when they are so, else what disagrees.
  std::optional<std::string> check(std::uint64_t from, std::uint64_t to, std::string_view line_end,
                                   const FaidxRecord* before, const FaidxRecord* next) {
    const bool to_end = next == nullptr;
    where_ = next != nullptr ? "before record " + next->name
             : before != nullptr ? "after record " + before->name
                                 : std::string();
    at_ = from;
    pending_.reset();
    line_.clear();
    line_bytes_ = 0;
    if (!line_end.empty()) {
      file_.read(from, line_end.size(), piece_);
      if (to_end && piece_.empty()) return std::nullopt;  // no final line end
      if (piece_ != line_end || at_ + line_end.size() > to) {
        return "record " + before->name + " does not end where the index says";
      }
      at_ += line_end.size();
    }
    while (at_ < to) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(to - at_, kPiece));
      file_.read(at_, want, piece_);
      if (piece_.empty()) break;
      at_ += piece_.size();
      for (std::size_t i = 0; i < piece_.size();) {
        const char* newline =
            static_cast<const char*>(std::memchr(piece_.data() + i, '\n', piece_.size() - i));
        const std::size_t end = newline == nullptr ? piece_.size() : newline - piece_.data();
        take(std::string_view(piece_).substr(i, end - i));
        if (newline == nullptr) break;
        if (auto problem = line_complete(at_ - piece_.size() + end + 1)) return problem;
        i = end + 1;
      }
      if (piece_.size() < want) break;
    }
    if (to_end) {
      if (line_bytes_ > 0) {
        if (auto problem = line_complete(at_)) return problem;
      }
      if (pending_) add_empty(std::move(*pending_));
      return std::nullopt;
    }
    if (at_ != to || line_bytes_ > 0 || !pending_ || pending_->first != next->name) {
      return "record " + next->name + " does not start where the index says";
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  static constexpr std::size_t kKeptLine = std::size_t{1} << 16;  // a header's name lies here

  void take(std::string_view bytes) {
    if (line_.size() < kKeptLine) line_.append(bytes.substr(0, kKeptLine - line_.size()));
    line_bytes_ += bytes.size();
  }

  // One line of the bytes between records has ended just before `next_line`.
  std::optional<std::string> line_complete(std::uint64_t next_line) {
    std::string_view line(line_);
    if (line_bytes_ == line.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool blank = line.empty() && line_bytes_ <= 1;
    std::optional<std::string> problem;
    if (!blank) {
      if (line.front() != '>') {
        problem = "the file holds bases that the index does not list, " + where_;
      } else {
        std::size_t begin = 1;
        while (begin < line.size() && is_space(line[begin])) ++begin;
        std::size_t end = begin;
        while (end < line.size() && !is_space(line[end])) ++end;
        if (end == begin || end == kKeptLine) {
          problem = "the file holds a header without a name, " + where_;
        } else {
          if (pending_) add_empty(std::move(*pending_));
          pending_.emplace(std::string(line.substr(begin, end - begin)), next_line);
        }
      }
    }
    line_.clear();
    line_bytes_ = 0;
    return problem;
  }

  void add_empty(std::pair<std::string, std::uint64_t> header) {
    FaidxRecord r;
    r.name = std::move(header.first);
    r.offset = header.second;
    records_.push_back(std::move(r));
  }

  RandomAccessFile& file_;
  std::vector<FaidxRecord>& records_;
  std::uint64_t at_ = 0;
  std::string where_;  // for the messages
  std::string piece_;
  std::string line_;            // the current line's first kKeptLine bytes
  std::uint64_t line_bytes_ = 0;  // and its length so far
  // The last header seen (its name, and where the line after it starts), not yet followed by
  // bases.
  std::optional<std::pair<std::string, std::uint64_t>> pending_;
};

// Checks the index `listed` against the file: every byte outside the records' bases is what
// the stream reads as line ends, blank lines and the headers of exactly these records (and of
// records without bases, which are added), and every record's last line of bases is a line of
// the length the index gives. So a record added, removed, renamed, grown or shrunk, and an
// offset that misses its header, are found before any verdict rests on the index. The full lines
// of a record are checked when it is read.
std::optional<std::string> check_against_file(RandomAccessFile& file,
                                              const std::vector<FaidxRecord>& listed,
                                              std::vector<FaidxRecord>& records) {
  Between between(file, records);
  std::string piece;
  std::uint64_t at = 0;
  std::string_view owed;  // the line end the record before owes
  const FaidxRecord* before = nullptr;
  for (const FaidxRecord& r : listed) {
    if (auto problem = between.check(at, r.offset, owed, before, &r)) return problem;
    records.push_back(r);
    if (r.length > 0) {
      const std::uint64_t line = last_line_start(r);
      const std::string_view line_end = line_end_of(r);
      const std::size_t before = line > r.offset ? line_end.size() : 0;
      const std::uint64_t end = bases_end(r);
      file.read(line - before, static_cast<std::size_t>(end - line) + before, piece);
      if (piece.size() != end - line + before ||
          std::string_view(piece).substr(0, before) != line_end.substr(0, before) ||
          !bases_line_as_streamed(std::string_view(piece).substr(before), line_end.size() == 2)) {
        return "record " + r.name + " does not end where the index says";
      }
      owed = line_end;
    } else {
      owed = {};
    }
    at = bases_end(r);
    before = &r;
  }
  if (auto problem = between.check(at, UINT64_MAX, owed, before, nullptr)) return problem;
  if (records.empty()) return std::string("the file holds no record");
  return std::nullopt;
}

std::string with_reason(const char* what, const std::string& reason) {
  return std::string(what) + ": " + reason;
}

}  // namespace

std::filesystem::path index_path(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

FaidxProbe probe_faidx(const std::filesystem::path& path) {
  FaidxProbe probe;
  std::error_code error;
  // Only a regular file can be read at random; anything else is streamed as it is.
  if (!std::filesystem::is_regular_file(path, error)) return probe;
  RandomAccessKind kind = RandomAccessKind::other;
  try {
    kind = random_access_kind(path);
  } catch (const InputError&) {
    return probe;  // the stream says why it cannot be read
  }
  const std::filesystem::path fai = index_path(path, ".fai");
  probe.present = std::filesystem::exists(std::filesystem::symlink_status(fai, error));
  if (kind == RandomAccessKind::gzip) {
    // What the file is; the advice (recompress it with bgzip) is the caller's to give in its
    // own words, as print() and the command line do.
    probe.note = "plain gzip cannot be read at random";
    return probe;
  }
  if (kind == RandomAccessKind::other) return probe;  // a compression the stream refuses
  if (!probe.present) {
    probe.note = "no index";
    return probe;
  }
  if (!std::filesystem::is_regular_file(fai, error)) {
    probe.note = "the index is not a regular file";
    return probe;
  }
  probe.bgzf = kind == RandomAccessKind::bgzf;
  const auto fai_time = std::filesystem::last_write_time(fai, error);
  const auto file_time = error ? fai_time : std::filesystem::last_write_time(path, error);
  if (error) {
    probe.note = with_reason("the index cannot be read", error.message());
    return probe;
  }
  if (fai_time < file_time) {
    probe.note = "the index is older than the file";
    return probe;
  }
  const std::filesystem::path gzi = index_path(path, ".gzi");
  if (probe.bgzf) {
    if (!std::filesystem::is_regular_file(gzi, error)) {
      probe.note = "a BGZF file needs its .gzi index too";
      return probe;
    }
    const auto gzi_time = std::filesystem::last_write_time(gzi, error);
    if (error || gzi_time < file_time) {
      probe.note = "the .gzi index is older than the file";
      return probe;
    }
  }
  std::string text;
  if (const auto reason = read_small_file(fai, text)) {
    probe.note = with_reason("the index cannot be read", *reason);
    return probe;
  }
  std::vector<FaidxRecord> listed;
  if (!parse_fai(text, listed)) {
    probe.note = "the index is malformed";
    return probe;
  }
  std::uint64_t previous_end = 0;
  for (const FaidxRecord& r : listed) {
    if (!plausible_layout(r) || r.offset < previous_end) {
      probe.note = "the index is malformed";
      return probe;
    }
    previous_end = bases_end(r);
  }
  std::vector<FaidxRecord> records;
  try {
    RandomAccessFile file(path, probe.bgzf, gzi);
    // The stream refuses a file that does not start as text; so does the index.
    std::string head;
    file.read(0, kTextCheckBytes, head);
    if (has_binary_byte(head.data(), head.size())) {
      probe.note = "not a text file";
      return probe;
    }
    if (const auto problem = check_against_file(file, listed, records)) {
      probe.note = "the index disagrees with the file (" + *problem + ")";
      return probe;
    }
  } catch (const InputError& e) {
    probe.note = with_reason("the file cannot be read at random", e.what());
    return probe;
  }
  probe.usable = true;
  probe.records = std::move(records);
  return probe;
}

struct IndexedFasta::State {
  explicit State(RandomAccessFile f) : file(std::move(f)) {}
  RandomAccessFile file;
};

IndexedFasta::IndexedFasta(const std::filesystem::path& path, bool bgzf)
    : state_(std::make_unique<State>(RandomAccessFile(path, bgzf, index_path(path, ".gzi")))) {}

IndexedFasta::~IndexedFasta() = default;
IndexedFasta::IndexedFasta(IndexedFasta&&) noexcept = default;
IndexedFasta& IndexedFasta::operator=(IndexedFasta&&) noexcept = default;

std::optional<std::string> IndexedFasta::read(const FaidxRecord& record, std::string& sequence,
                                              const std::function<void()>& poll) {
  if (record.length == 0) {
    sequence.clear();
    return std::nullopt;
  }
  const std::uint64_t raw = bases_end(record) - record.offset;
  sequence.reserve(raw);
  advise_huge_pages(sequence);
  try {
    state_->file.read(record.offset, static_cast<std::size_t>(raw), sequence, poll);
  } catch (const InputError& e) {
    return with_reason("the file cannot be read there", e.what());
  }
  if (sequence.size() != raw) return std::string("the file ends inside the record");
  // Squeeze the line ends out in place, checking each line where the layout puts it.
  const std::size_t bases = record.line_bases;
  const std::string_view line_end = line_end_of(record);
  const bool crlf = line_end.size() == 2;
  std::size_t read = 0;
  std::size_t written = 0;
  while (written < record.length) {
    const std::size_t take =
        std::min<std::size_t>(bases, static_cast<std::size_t>(record.length - written));
    const std::string_view line(sequence.data() + read, take);
    if (!bases_line_as_streamed(line, crlf)) {
      return std::string("a line of the record is not as long as the index says");
    }
    if (written != read) std::memmove(sequence.data() + written, line.data(), take);
    written += take;
    read += take;
    if (written < record.length) {
      if (std::string_view(sequence.data() + read, line_end.size()) != line_end) {
        return std::string("a line of the record is not as long as the index says");
      }
      read += line_end.size();
    }
  }
  sequence.resize(written);
  return std::nullopt;
}

}  // namespace loomwise
