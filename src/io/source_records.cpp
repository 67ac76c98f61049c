/*
 * Reads source records for a sink in two ways. The streaming way scans a whole file, assembles the
 * records the sink asks for and measures the rest; given an index, it also walks the index's
 * records in step with the file's and reports where they disagree. The indexed way keeps one file
 * open and fetches single records from it. In both, disagreements and bad bases are appended to
 * the caller's list of problems rather than thrown.
 */
#include "io/source_records.hpp"

#include <unordered_map>
#include <utility>

#include "core/input_error.hpp"
#include "core/page_advice.hpp"
#include "io/fasta.hpp"
#include "io/line_reader.hpp"

namespace loomwise {
namespace {

constexpr const char* kStaleIndex = "STALE_SOURCE_INDEX";

Diagnostic source_problem(const SourceSpec& source, const char* code, std::string message,
                          const std::string& identifier) {
  Diagnostic d(DiagnosticCategory::source, code, std::move(message), source.path);
  // An empty identifier leaves the field unset, as for a fault of the file as a whole.
  if (!identifier.empty()) d.identifier = identifier;
  return d;
}

Diagnostic stale_index(const SourceSpec& source, const std::string& what,
                       const std::string& identifier) {
  return source_problem(source, kStaleIndex,
                        "the FASTA index disagrees with the file: " + what +
                            " (rebuild the index)",
                        identifier);
}

// Assembles the records the sink wants and only measures the others; with an index, checks
// every record against it.
class StreamedRecords final : public FastaHandler {
 public:
  StreamedRecords(const SourceSpec& source, const FaidxProbe* index, SourceRecordSink& sink,
                  std::vector<Diagnostic>& problems)
      : source_(source), index_(index), sink_(sink), problems_(problems) {}

  void begin_record(const std::string& name) override {
    name_ = name;
    identifier_ = source_.identifier(name);
    length_ = 0;
    // Asked once per record: the answer decides both whether its pieces are assembled and which
    // sink call ends it.
    keep_ = sink_.wants(identifier_);
    sequence_.clear();
    invalid_.reset();
    if (keep_) {
      sink_.begin(name_, identifier_, sequence_);
      advise_huge_pages(sequence_);
    }
  }
  void sequence(std::string_view bytes) override {
    if (keep_) {
      // Checked while the piece is in cache: no pass before this one read an indexed source.
      if (index_ != nullptr) invalid_.check(bytes, length_);
      sequence_.append(bytes);
    }
    length_ += bytes.size();
  }
  void end_record() override {
    if (index_ != nullptr) {
      check_against_index();
      // For a record the sink did not want, the checker was reset and given no bytes, so only its
      // name and length are compared with the index.
      invalid_.report(source_.path, identifier_, problems_);
    }
    if (keep_) {
      sink_.record(name_, identifier_, sequence_);
      sequence_.clear();
    } else {
      sink_.measured(name_, identifier_, length_);
    }
  }
  // The index's records after the file's last one are lacked by the file.
  void finish() {
    if (index_ == nullptr) return;
    for (; next_ < index_->records.size(); ++next_) lacked_by_file(next_);
  }

 private:
  // The file's records are the index's, in order: a record the index lacks is named alone, and
  // the index's records that the file lacks are named each, so that the records both hold stay
  // unnamed.
  void check_against_index() {
    // With an index of A, B, C and a file of A, C: at C the cursor is 1 and the names differ, C is
    // found at place 2, B is reported as lacking, and the cursor moves to 2 before the lengths are
    // compared. With a file of A, X, B: X is reported and the cursor stays at 1, so B still
    // matches.
    const std::vector<FaidxRecord>& records = index_->records;
    if (next_ >= records.size() || records[next_].name != name_) {
      if (positions_.empty()) {
        // Built at the first mismatch only, so a file that agrees with its index never pays for
        // it. Going backwards lets the lowest place overwrite later ones when a name is repeated.
        for (std::size_t i = records.size(); i-- > 0;) positions_[records[i].name] = i;
      }
      const auto found = positions_.find(name_);
      // A place behind the cursor has been passed already; moving back to it would make later
      // records compare against the wrong entries, so such a record counts as one the index lacks.
      if (found == positions_.end() || found->second < next_) {
        problems_.push_back(
            stale_index(source_, "the file holds a record the index lacks", identifier_));
        return;
      }
      for (; next_ < found->second; ++next_) lacked_by_file(next_);
    }
    if (records[next_].length != length_) {
      problems_.push_back(stale_index(source_, "the record's length differs", identifier_));
    }
    // Advances even when the length differs, since the names matched and the next record pairs
    // with the next entry.
    ++next_;
  }

  void lacked_by_file(std::size_t i) {
    problems_.push_back(stale_index(source_, "the index lists a record the file lacks",
                                    source_.identifier(index_->records[i].name)));
  }

  const SourceSpec& source_;
  const FaidxProbe* index_;
  SourceRecordSink& sink_;
  std::vector<Diagnostic>& problems_;
  std::string name_;
  std::string identifier_;
  std::string sequence_;
  std::uint64_t length_ = 0;
  bool keep_ = false;
  FirstInvalidBase invalid_;
  std::size_t next_ = 0;
  std::unordered_map<std::string, std::size_t> positions_;  // each name's first place in the index
};

}  // namespace

Diagnostic invalid_source_nucleotide(const std::filesystem::path& path,
                                     const std::string& identifier, std::uint64_t offset,
                                     char symbol) {
  Diagnostic d(DiagnosticCategory::source, "INVALID_SOURCE_NUCLEOTIDE",
               "invalid source nucleotide", path);
  d.identifier = identifier;
  // Offsets count from 0 and reported positions from 1, so a bad first base is at position 1.
  d.position = offset + 1;
  d.symbol = std::string(1, symbol);
  return d;
}

void stream_source_records(const SourceSpec& source, const FaidxProbe* index,
                           SourceRecordSink& sink, const std::function<void()>& poll,
                           std::vector<Diagnostic>& problems, bool inflate_here) {
  StreamedRecords handler(source, index, sink, problems);
  // Opened outside the try below, so a failure to open reaches the caller as an exception, with or
  // without an index.
  LineReader reader = open_fasta(source.path, nullptr, !inflate_here);
  if (index == nullptr) {
    scan_fasta(reader, handler, poll);
    return;
  }
  // No pass before this one read the file: its faults are its diagnostics, as the source
  // index would have made them.
  try {
    scan_fasta(reader, handler, poll);
  } catch (const InputError& e) {
    problems.push_back(source_problem(source, "INVALID_FASTA", e.what(), std::string()));
    // Skips finish(): a scan that was cut short does not show that the remaining index records are
    // absent from the file.
    return;
  }
  handler.finish();
}

bool IndexedRecordReader::open(std::uint64_t source_index, const SourceSpec& source,
                               const FaidxProbe& index, const FaidxRecord& record,
                               std::vector<Diagnostic>& problems) {
  // The open file is recognised by the source's number alone, so a number must stand for the same
  // source in every call.
  if (file_ && source_ == source_index) return true;
  // Closed before the next open is tried, so after a failure no file is held and a later call
  // tries again.
  file_.reset();
  try {
    file_.emplace(source.path, index.bgzf);
  } catch (const InputError& e) {
    problems.push_back(stale_index(source, std::string("the file cannot be read: ") + e.what(),
                                   source.identifier(record.name)));
    return false;
  }
  source_ = source_index;
  return true;
}

bool IndexedRecordReader::read(const SourceSpec& source, const FaidxRecord& record,
                               std::string& sequence, const std::function<void()>& poll,
                               std::vector<Diagnostic>& problems) {
  // Needs a preceding open() that returned true for this source, since the open file is used
  // without a check.
  const std::optional<std::string> problem = file_->read(record, sequence, poll);
  const std::string identifier = source.identifier(record.name);
  if (problem) {
    problems.push_back(stale_index(source, *problem, identifier));
    return false;
  }
  FirstInvalidBase invalid;
  // The whole record is checked as one piece, hence offset 0. A bad base is reported, yet the
  // result is still true: false means only that the record could not be read as the index
  // describes it.
  invalid.check(sequence, 0);
  invalid.report(source.path, identifier, problems);
  return true;
}

}  // namespace loomwise
