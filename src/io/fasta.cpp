#include "io/fasta.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "io/line_reader.hpp"

namespace loomwise {
namespace {

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

LineReader open_fasta(const std::filesystem::path& path) {
  LineReaderOptions options;
  options.background = true;
  return LineReader(path, options);
}

void stream_fasta(const std::filesystem::path& path, const FastaRecordCallback& on_record,
                  const std::function<void()>& poll, const FastaLengthHint& expected_length) {
  LineReader reader = open_fasta(path);
  stream_fasta(reader, on_record, poll, expected_length);
}

void stream_fasta(LineReader& reader, const FastaRecordCallback& on_record,
                  const std::function<void()>& poll, const FastaLengthHint& expected_length) {
  // Lines arrive in pieces straight from the reader's buffer: sequence text is appended to the
  // record without passing through a line buffer, so a record written as one line of any
  // length is held once. Only headers, and lines before the first header, are gathered.
  enum class Kind { header, sequence, stray };
  std::string name;
  std::string sequence;
  std::string gathered;
  bool open = false;
  std::uint64_t lines = 0;
  bool line_start = true;
  Kind kind = Kind::sequence;
  std::string_view piece;
  bool complete = false;
  while (reader.next_piece(piece, complete)) {
    if (line_start) {
      if (poll && ++lines % kPollLines == 0) poll();
      if (piece.empty() && complete) continue;  // a blank line
      line_start = false;
      if (piece.front() == '>') {
        kind = Kind::header;
        gathered.assign(piece);
      } else {
        kind = open ? Kind::sequence : Kind::stray;
        if (kind == Kind::sequence) {
          sequence.append(piece);
        } else {
          gathered.assign(piece);
        }
      }
    } else if (kind == Kind::sequence) {
      sequence.append(piece);
    } else {
      gathered.append(piece);
    }
    if (!complete) continue;
    line_start = true;
    if (kind == Kind::sequence) {
      // One trailing carriage return is not sequence; the line appended at least one byte.
      if (sequence.back() == '\r') sequence.pop_back();
      continue;
    }
    if (!gathered.empty() && gathered.back() == '\r') gathered.pop_back();
    if (kind == Kind::stray) {
      if (gathered.empty()) continue;  // a line holding a carriage return alone is blank
      throw std::runtime_error("sequence precedes first FASTA header");
    }
    if (open) {
      on_record(name, sequence);
      sequence.clear();
    }
    std::size_t begin = 1;
    while (begin < gathered.size() && is_space(gathered[begin])) ++begin;
    std::size_t end = begin;
    while (end < gathered.size() && !is_space(gathered[end])) ++end;
    if (end == begin) throw std::runtime_error("invalid FASTA header");
    name.assign(gathered, begin, end - begin);
    open = true;
    // One byte more for a carriage return that a line appends before it is dropped.
    if (expected_length) sequence.reserve(expected_length(name) + 1);
  }
  if (!open) throw std::runtime_error("empty FASTA");
  on_record(name, sequence);
  if (poll) poll();
}

}  // namespace loomwise
