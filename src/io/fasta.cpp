#include "io/fasta.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "core/input_error.hpp"
#include "io/line_reader.hpp"

namespace loomwise {

LineReader open_fasta(const std::filesystem::path& path, std::atomic<std::uint64_t>* bytes_read,
                      bool background) {
  LineReaderOptions options;
  options.background = background;
  options.bytes_read = bytes_read;
  options.require_text = true;
  return LineReader(path, options);
}

void scan_fasta(LineReader& reader, FastaHandler& handler, const std::function<void()>& poll) {
  // Lines arrive in pieces straight from the reader's buffer, and sequence pieces go on to the
  // handler as they are: a record is never gathered here, whatever its length. Only headers,
  // and lines before the first header, are gathered.
  enum class Kind { header, sequence, stray };
  std::string name;
  std::string gathered;
  bool open = false;
  std::uint64_t lines = 0;
  bool line_start = true;
  // A sequence piece that ended in a carriage return before its line did: the return is
  // sequence only if more of the line follows.
  bool held_return = false;
  Kind kind = Kind::sequence;
  std::string_view piece;
  bool complete = false;
  while (reader.next_piece(piece, complete)) {
    if (line_start) {
      if (piece.empty()) {
        if (complete && poll && ++lines % kPollLines == 0) poll();
        continue;  // a blank line, or nothing yet of this one
      }
      if (poll && ++lines % kPollLines == 0) poll();
      line_start = false;
      kind = piece.front() == '>' ? Kind::header : open ? Kind::sequence : Kind::stray;
      if (kind != Kind::sequence) gathered.clear();
    }
    if (kind == Kind::sequence) {
      if (held_return && !(complete && piece.empty())) handler.sequence("\r");
      held_return = false;
      if (!piece.empty() && piece.back() == '\r') {
        piece.remove_suffix(1);
        held_return = !complete;
      }
      if (!piece.empty()) handler.sequence(piece);
    } else {
      gathered.append(piece);
    }
    if (!complete) continue;
    line_start = true;
    if (kind == Kind::sequence) continue;
    if (!gathered.empty() && gathered.back() == '\r') gathered.pop_back();
    if (kind == Kind::stray) {
      if (gathered.empty()) continue;  // a line holding a carriage return alone is blank
      throw InputError("sequence precedes first FASTA header");
    }
    if (open) handler.end_record();
    std::size_t begin = 1;
    while (begin < gathered.size() && is_space(gathered[begin])) ++begin;
    std::size_t end = begin;
    while (end < gathered.size() && !is_space(gathered[end])) ++end;
    if (end == begin) throw InputError("invalid FASTA header");
    name.assign(gathered, begin, end - begin);
    open = true;
    handler.begin_record(name);
  }
  if (!open) throw InputError("empty FASTA");
  handler.end_record();
  if (poll) poll();
}

namespace {

// Gathers each record whole for a caller that needs its bytes at once.
class RecordAssembler final : public FastaHandler {
 public:
  explicit RecordAssembler(const FastaRecordCallback& on_record) : on_record_(on_record) {}

  void begin_record(const std::string& name) override {
    name_ = name;
    sequence_.clear();
  }
  void sequence(std::string_view bytes) override { sequence_.append(bytes); }
  void end_record() override {
    on_record_(name_, sequence_);
    sequence_.clear();
  }

 private:
  const FastaRecordCallback& on_record_;
  std::string name_;
  std::string sequence_;
};

}  // namespace

void stream_fasta(const std::filesystem::path& path, const FastaRecordCallback& on_record,
                  const std::function<void()>& poll) {
  LineReader reader = open_fasta(path);
  stream_fasta(reader, on_record, poll);
}

void stream_fasta(LineReader& reader, const FastaRecordCallback& on_record,
                  const std::function<void()>& poll) {
  RecordAssembler assembler(on_record);
  scan_fasta(reader, assembler, poll);
}

}  // namespace loomwise
