// FASTA streaming: one record at a time, so memory is bounded by the longest record and not by
// the file. Lines come from LineReader, plain or gzip, inflated on a thread of the reader's own.
//
// Grammar, line by line: one trailing carriage return is dropped; empty lines are skipped
// anywhere; a line starting with '>' opens a record named by the first whitespace-delimited
// word after it (the rest of the header is ignored); every other line, including one starting
// with whitespace or ';', is sequence text appended byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "io/line_reader.hpp"

namespace loomwise {

// The callee may take the sequence's bytes (move or swap them out): the next record starts afresh.
using FastaRecordCallback = std::function<void(const std::string& name, std::string& sequence)>;
// The length a record of this name is expected to have, when known (0 when not): its bytes are
// then reserved at once, instead of growing by doubling with a copy at each step.
using FastaLengthHint = std::function<std::uint64_t(const std::string& name)>;

// Calls on_record(name, sequence) once per record in file order; both strings are valid only
// during the call. A record without sequence lines is delivered with an empty sequence.
// `poll`, when set, is called before handling every 1,024th line and once after the last
// record.
//
// Throws std::runtime_error "invalid FASTA header" for a header without a name, "sequence
// precedes first FASTA header", and "empty FASTA" for a file without any header; records before
// the fault have been delivered. Whatever LineReader, on_record or `poll` throw propagates
// unchanged.
void stream_fasta(const std::filesystem::path& path, const FastaRecordCallback& on_record,
                  const std::function<void()>& poll, const FastaLengthHint& expected_length = {});

// As above, from a reader already opened (and probed) by the caller, read to its end.
void stream_fasta(LineReader& reader, const FastaRecordCallback& on_record,
                  const std::function<void()>& poll, const FastaLengthHint& expected_length = {});

// How the FASTA readers open a source: a regular file only (a source is read twice), inflated
// on a thread of the reader's own.
LineReader open_fasta(const std::filesystem::path& path);

}  // namespace loomwise
