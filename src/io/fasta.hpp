// FASTA streaming: one record at a time, so memory is bounded by the longest record and not by
// the file. Lines come from LineReader, plain or gzip, inflated on a thread of the reader's own.
//
// Grammar, line by line: one trailing carriage return is dropped; empty lines are skipped
// anywhere; a line starting with '>' opens a record named by the first whitespace-delimited
// word after it (the rest of the header is ignored); every other line, including one starting
// with whitespace or ';', is sequence text appended byte for byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "io/line_reader.hpp"

namespace loomwise {

// The bytes that end a record's name in its header: ASCII white space.
inline bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What a FASTA file holds, handed over in file order as the grammar finds it, so that a caller
// that only measures or checks records never has to hold one whole.
class FastaHandler {
 public:
  virtual ~FastaHandler() = default;
  // A record opens. `name` is valid only during the call.
  virtual void begin_record(const std::string& name) = 0;
  // The next bytes of the open record's sequence, never empty; line feeds and each line's
  // trailing carriage return are not among them. `bytes` is valid only during the call.
  virtual void sequence(std::string_view bytes) = 0;
  // The open record is complete: the next header, or the end of the file, was reached.
  virtual void end_record() = 0;
};

// Reads `reader` to its end and hands every record to `handler`. `poll`, when set, is called
// before handling every 1,024th line and once after the last record.
//
// Throws InputError "invalid FASTA header" for a header without a name, "sequence
// precedes first FASTA header", and "empty FASTA" for a file without any header; records
// before the fault have been ended. A record cut short by a read error is never ended.
// Whatever LineReader, the handler or `poll` throw propagates unchanged.
void scan_fasta(LineReader& reader, FastaHandler& handler, const std::function<void()>& poll);

// The callee may take the sequence's bytes (move or swap them out): the next record starts afresh.
using FastaRecordCallback = std::function<void(const std::string& name, std::string& sequence)>;

// Assembles each record and calls on_record(name, sequence) once per record in file order;
// both strings are valid only during the call. A record without sequence lines is delivered
// with an empty sequence. Polls and throws as scan_fasta does. For callers that want whole
// records and no bound on their memory (tests, the fuzz harness, benchmark tools); the audit
// reads through io/source_records.hpp.
void stream_fasta(const std::filesystem::path& path, const FastaRecordCallback& on_record,
                  const std::function<void()>& poll);

// As above, from a reader already opened (and probed) by the caller, read to its end.
void stream_fasta(LineReader& reader, const FastaRecordCallback& on_record,
                  const std::function<void()>& poll);

// How the FASTA readers open a source: a regular file only (a source may be read twice),
// inflated on a thread of the reader's own unless `background` is false (a caller that reads
// several files at once, one thread each, inflates on those threads). `bytes_read`, when set,
// receives the bytes read.
LineReader open_fasta(const std::filesystem::path& path,
                      std::atomic<std::uint64_t>* bytes_read = nullptr, bool background = true);

}  // namespace loomwise
