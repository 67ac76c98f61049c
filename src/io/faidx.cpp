#include "io/faidx.hpp"

#include <htslib/bgzf.h>
#include <htslib/faidx.h>
#include <htslib/hts_log.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/decimal.hpp"
#include "core/input_error.hpp"
#include "io/fasta.hpp"
#include "io/gzip_decoder.hpp"
#include "io/input_file.hpp"

namespace loomwise {
namespace {

// htslib reports its failures on stderr; a library in an R session must not, and every failure
// here becomes a note or an error of its own.
void quiet_htslib() { hts_set_log_level(HTS_LOG_OFF); }

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

struct BgzfCloser {
  void operator()(BGZF* fp) const noexcept {
    if (fp != nullptr) (void)bgzf_close(fp);
  }
};
using BgzfHandle = std::unique_ptr<BGZF, BgzfCloser>;

struct FaidxCloser {
  void operator()(faidx_t* fai) const noexcept {
    if (fai != nullptr) fai_destroy(fai);
  }
};

// The index's lines, in file order; false for anything but five or six tab-separated fields
// of a name and decimal numbers.
bool parse_fai(const std::filesystem::path& fai, std::vector<FaidxRecord>& records) {
  std::ifstream in(fai, std::ios::binary);
  if (!in) return false;
  std::string line;
  std::vector<std::string_view> fields;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    fields.clear();
    std::string_view rest(line);
    while (true) {
      const std::size_t tab = rest.find('\t');
      fields.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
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

bool plausible_layout(const FaidxRecord& r) {
  if (r.length == 0) return true;
  return r.line_bases > 0 && (r.line_width == r.line_bases + 1 || r.line_width == r.line_bases + 2);
}

// The file offset just past the record's last base.
std::uint64_t bases_end(const FaidxRecord& r) {
  if (r.length == 0) return r.offset;
  const std::uint64_t last = r.length - 1;
  return r.offset + (last / r.line_bases) * r.line_width + last % r.line_bases + 1;
}

constexpr std::size_t kPollBytes = std::size_t{16} << 20;

// Reads up to `n` bytes into `out` with read(char*, size) (bytes read, 0 at the end, negative
// on an error), at most kPollBytes at a time, calling `poll`, when set, between two reads; fewer
// only at the end. False on a read error.
template <class Read>
bool read_in_pieces(std::size_t n, std::string& out, const std::function<void()>& poll,
                    Read&& read) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    if (poll && got > 0) poll();
    const auto r = read(out.data() + got, std::min(n - got, kPollBytes));
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return true;
}

// Reads up to `n` bytes at `offset`; fewer only at the end of the file. False on a read error.
// `poll`, when set, is called after every kPollBytes.
bool read_at(BGZF* fp, std::uint64_t offset, std::size_t n, std::string& out,
             const std::function<void()>& poll = {}) {
  if (bgzf_useek(fp, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  return read_in_pieces(n, out, poll, [fp](char* to, std::size_t size) {
    return static_cast<std::int64_t>(bgzf_read(fp, to, size));
  });
}

// Whether `tail` (bytes after a record's last base) holds only line ends and then the end of
// the file: it was read with room to spare, so a short read is the end.
bool only_line_ends(std::string_view tail) {
  return tail.find_first_not_of("\r\n") == std::string_view::npos;
}

constexpr std::size_t kTailBytes = 64;

// What follows a record's last base: its line end, then the header of `next` (the first word
// after '>' and any blanks is its name), or, for the last record, line ends and the end of the
// file. Empty when it is so, else what disagrees.
std::optional<std::string> check_boundary(BGZF* fp, const FaidxRecord& record,
                                          const FaidxRecord* next, std::string& window) {
  const std::uint64_t end = bases_end(record);
  const std::size_t want = next != nullptr ? 2 + 1 + 256 + next->name.size() + 1 : kTailBytes;
  if (!read_at(fp, end, want, window)) return std::string("the file cannot be read there");
  std::string_view after(window);
  if (next == nullptr) {
    if (window.size() == want || !only_line_ends(after)) {
      return std::string("the file goes on after the last indexed record");
    }
    return std::nullopt;
  }
  // Built only for a record that fails the check.
  const auto follows = [&] {
    return "record " + record.name + " is not followed by " + next->name + " where the index says";
  };
  if (record.length > 0) {
    const std::string_view line_end = record.line_width - record.line_bases == 2 ? "\r\n" : "\n";
    if (after.substr(0, line_end.size()) != line_end) return follows();
    after.remove_prefix(line_end.size());
  }
  if (after.empty() || after.front() != '>') return follows();
  after.remove_prefix(1);
  while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
  if (after.substr(0, next->name.size()) != next->name) return follows();
  after.remove_prefix(next->name.size());
  if (!after.empty() && !is_space(after.front())) return follows();
  return std::nullopt;
}

}  // namespace

FaidxProbe probe_faidx(const std::filesystem::path& path) {
  quiet_htslib();
  FaidxProbe probe;
  const std::filesystem::path fai = with_suffix(path, ".fai");
  std::error_code error;
  if (!std::filesystem::is_regular_file(fai, error)) return probe;
  probe.present = true;
  const auto fai_time = std::filesystem::last_write_time(fai, error);
  if (error) {
    probe.note = "the index cannot be read";
    return probe;
  }
  const auto file_time = std::filesystem::last_write_time(path, error);
  if (error) {
    probe.note = "the file cannot be read";
    return probe;
  }
  if (fai_time < file_time) {
    probe.note = "the index is older than the file";
    return probe;
  }
  BgzfHandle fp(bgzf_open(path.c_str(), "r"));
  if (!fp) {
    probe.note = "the file cannot be opened for random access";
    return probe;
  }
  const int compression = bgzf_compression(fp.get());
  if (compression == 1) {
    probe.note = "plain gzip cannot be read at random (recompress it with bgzip)";
    return probe;
  }
  probe.bgzf = compression == 2;
  std::filesystem::path gzi;
  if (probe.bgzf) {
    gzi = with_suffix(path, ".gzi");
    if (!std::filesystem::is_regular_file(gzi, error)) {
      probe.note = "a BGZF file needs its .gzi index too";
      return probe;
    }
    if (std::filesystem::last_write_time(gzi, error) < file_time || error) {
      probe.note = "the .gzi index is older than the file";
      return probe;
    }
    if (bgzf_index_load(fp.get(), path.c_str(), ".gzi") != 0) {
      probe.note = "the .gzi index cannot be loaded";
      return probe;
    }
  }
  std::vector<FaidxRecord> records;
  if (!parse_fai(fai, records) || records.empty()) {
    probe.note = "the index is malformed";
    return probe;
  }
  // htslib must accept the index as it stands: it is the same index samtools would use.
  const std::unique_ptr<faidx_t, FaidxCloser> loaded(
      fai_load3(path.c_str(), fai.c_str(), probe.bgzf ? gzi.c_str() : nullptr, 0));
  if (!loaded) {
    probe.note = "htslib cannot load the index";
    return probe;
  }
  std::uint64_t previous_end = 0;
  for (const FaidxRecord& r : records) {
    if (!plausible_layout(r) || r.offset < previous_end) {
      probe.note = "the index is malformed";
      return probe;
    }
    // A repeated name keeps htslib's first entry; the repeat itself is the caller's diagnostic.
    if (faidx_has_seq(loaded.get(), r.name.c_str()) == 0) {
      probe.note = "htslib cannot load the index";
      return probe;
    }
    previous_end = bases_end(r);
  }
  // Every record must end where the next one's header begins, and the last one the file: an
  // index of a file that has changed since (a record grown, shrunk, added or removed) fails
  // here, before any verdict rests on it. This reads one block of the file per record boundary.
  std::string window;
  if (!read_at(fp.get(), 0, 1 + 256 + records.front().name.size() + 1, window) || window.empty() ||
      window.front() != '>' || window.find(records.front().name) == std::string::npos) {
    probe.note = "the index disagrees with the file (it does not start with the first record)";
    return probe;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (check_boundary(fp.get(), records[i], i + 1 < records.size() ? &records[i + 1] : nullptr,
                       window)) {
      probe.note = "the index disagrees with the file (record " + records[i].name +
                   " does not end where the index says)";
      return probe;
    }
  }
  probe.usable = true;
  probe.records = std::move(records);
  return probe;
}

struct IndexedFasta::State {
  BgzfHandle fp;
  std::string window;
  // BGZF only: the same file read from the block htslib's index finds, inflated by this build's
  // gzip decoder (ISA-L where the build has it), which inflates a whole record faster than
  // htslib's own reader does. Opened at the first record.
  std::filesystem::path path;
  bool bgzf = false;
  std::unique_ptr<InputFile> file;

  // As read_at(), for the long read of a record's bases.
  bool read_bases(std::uint64_t offset, std::size_t n, std::string& out,
                  const std::function<void()>& poll);
};

bool IndexedFasta::State::read_bases(std::uint64_t offset, std::size_t n, std::string& out,
                                     const std::function<void()>& poll) {
  if (!bgzf) return read_at(fp.get(), offset, n, out, poll);
  // The virtual offset of the byte: its block's place in the file, and its place in the block.
  if (bgzf_useek(fp.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  const std::int64_t virtual_offset = bgzf_tell(fp.get());
  if (virtual_offset < 0) return false;
  try {
    if (!file) file = std::make_unique<InputFile>(path, false);
    file->seek(static_cast<std::uint64_t>(virtual_offset) >> 16);
    if (file->probe() != Magic::gzip) return false;
    GzipDecoder decoder(*file);
    auto inflate = [&decoder](char* to, std::size_t size) {
      return static_cast<std::int64_t>(decoder.inflate(to, size, nullptr));
    };
    // The part of the block before the byte, inflated into `out` and dropped.
    const std::size_t skip = static_cast<std::size_t>(virtual_offset & 0xFFFF);
    if (!read_in_pieces(skip, out, {}, inflate) || out.size() != skip) return false;
    return read_in_pieces(n, out, poll, inflate);
  } catch (const InputError&) {
    return false;  // damaged or unreadable there, as htslib's reader would say
  }
}

IndexedFasta::IndexedFasta(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  quiet_htslib();
  state_->fp.reset(bgzf_open(path.c_str(), "r"));
  if (!state_->fp) throw InputError("cannot open indexed FASTA");
  state_->bgzf = bgzf_compression(state_->fp.get()) == 2;
  state_->path = path;
  if (state_->bgzf && bgzf_index_load(state_->fp.get(), path.c_str(), ".gzi") != 0) {
    throw InputError("cannot open indexed FASTA");
  }
}

IndexedFasta::~IndexedFasta() = default;
IndexedFasta::IndexedFasta(IndexedFasta&&) noexcept = default;
IndexedFasta& IndexedFasta::operator=(IndexedFasta&&) noexcept = default;

std::optional<std::string> IndexedFasta::read(const FaidxRecord& record, const FaidxRecord* next,
                                              std::string& sequence,
                                              const std::function<void()>& poll) {
  BGZF* fp = state_->fp.get();
  std::string& window = state_->window;
  // The record's first base starts a line.
  if (record.offset > 0) {
    if (!read_at(fp, record.offset - 1, 1, window)) return "the file cannot be read there";
    if (window != "\n") return "the record does not start where the index says";
  }
  const std::uint64_t end = bases_end(record);
  const std::uint64_t raw = end - record.offset;
  sequence.reserve(raw);
  advise_huge_pages(sequence);
  if (!state_->read_bases(record.offset, raw, sequence, poll)) {
    return "the file cannot be read there";
  }
  if (sequence.size() != raw) return "the file ends inside the record";
  // Squeeze the line ends out in place, checking each one where the layout puts it.
  const std::size_t width = record.line_width;
  const std::size_t bases = record.line_bases;
  const std::string_view line_end = width - bases == 2 ? "\r\n" : "\n";
  std::size_t read = 0;
  std::size_t written = 0;
  while (written < record.length) {
    const std::size_t take =
        std::min<std::size_t>(bases, static_cast<std::size_t>(record.length - written));
    const char* line = sequence.data() + read;
    if (std::memchr(line, '\n', take) != nullptr || std::memchr(line, '>', take) != nullptr) {
      return "a line of the record is not as long as the index says";
    }
    if (written != read) std::memmove(sequence.data() + written, line, take);
    written += take;
    read += take;
    if (written < record.length) {
      if (std::string_view(sequence.data() + read, line_end.size()) != line_end) {
        return "a line of the record is not as long as the index says";
      }
      read += line_end.size();
    }
  }
  sequence.resize(written);
  return check_boundary(fp, record, next, window);
}

void write_faidx(const std::filesystem::path& path) {
  quiet_htslib();
  {
    BgzfHandle fp(bgzf_open(path.c_str(), "r"));
    if (!fp) throw InputError("cannot open input");
    if (bgzf_compression(fp.get()) == 1) {
      throw InputError(
          "plain gzip cannot be indexed for random access: recompress it with bgzip "
          "(gzip -dc FILE.gz | bgzip > FILE.bgz), then index that");
    }
  }
  if (fai_build3(path.c_str(), nullptr, nullptr) != 0) {
    throw InputError(
        "htslib could not index the file (is it FASTA, with lines of equal "
        "length in each record?)");
  }
}

}  // namespace loomwise
