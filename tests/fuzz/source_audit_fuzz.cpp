// The whole engine at the comprehensive level on a fixed valid graph and an arbitrary source
// FASTA, so that most inputs reach the comparison and the alignment. A plain reference written
// here (the FASTA grammar line by line, the traversals spelled base by base, a textbook edit
// distance) predicts the diagnostics, every status, length and first difference, and the edit
// distance of every completed alignment; the plain and gzip copies of the source must give the
// same response.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "io/line_reader.hpp"
#include "fuzz_support.hpp"

namespace {
namespace fs = std::filesystem;
using loomwise::fuzz::fail;

// Paths a, b and d also occur in reverse or lower-case form: a walks segment 2 backwards, b starts
// with a reversed segment, c mixes both directions, and segment 4 carries ambiguity codes and
// lower case. The segments and steps are repeated as C++ tables in spelled(), so a change here has
// to be made there too, or the reference predicts a different graph.
const char kGraph[] =
    "H\tVN:Z:1.0\n"
    "S\t1\tACGTTGCA\n"
    "S\t2\tggNNcc\n"
    "S\t3\tTTAGC\n"
    "S\t4\tRYKMacgt\n"
    "P\ta\t1+,2-,3+\t*\n"
    "P\tb\t3-,1+\t*\n"
    "P\tc\t2+,4-\t*\n"
    "P\td\t4+\t*\n";

struct Step {
  std::string segment;
  bool reverse;
};

char complement(char c) {
  // The two strings are read in parallel: the letter at index i of the first is answered by index
  // i of the second, so they must keep equal length and order. Case is kept, and S, W and N are
  // their own complements.
  static const std::string_view from = "ACGTRYKMSWBDHVNacgtrykmswbdhvn";
  static const std::string_view to = "TGCAYRMKSWVHDBNtgcayrmkswvhdbn";
  const std::size_t at = from.find(c);
  return at == std::string_view::npos ? '?' : to[at];
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The fixed graph's traversals, spelled naively.
const std::map<std::string, std::string>& spelled() {
  static const std::map<std::string, std::string> table = [] {
    const std::map<std::string, std::string> segments = {
        {"1", "ACGTTGCA"}, {"2", "ggNNcc"}, {"3", "TTAGC"}, {"4", "RYKMacgt"}};
    const std::map<std::string, std::vector<Step>> paths = {
        {"a", {{"1", false}, {"2", true}, {"3", false}}},
        {"b", {{"3", true}, {"1", false}}},
        {"c", {{"2", false}, {"4", true}}},
        {"d", {{"4", false}}}};
    std::map<std::string, std::string> out;
    for (const auto& [id, steps] : paths) {
      std::string s;
      for (const Step& step : steps) {
        std::string seq = segments.at(step.segment);
        if (step.reverse) {
          // Reversing first and then complementing each letter gives the reverse complement:
          // segment 3 walked backwards goes from TTAGC to CGATT to GCTAA, so path b spells
          // GCTAAACGTTGCA.
          std::reverse(seq.begin(), seq.end());
          for (char& c : seq) c = complement(c);
        }
        s += seq;
      }
      out[id] = s;
    }
    return out;
  }();
  return table;
}

// Accepts either case through upper(). U and the gap sign are not in the set, so a record holding
// one is faulty.
bool iupac(char c) { return std::string_view("ABCDGHKMNRSTVWY").find(upper(c)) != std::string_view::npos && c != '\0'; }

struct Expected {
  std::vector<std::string> diagnostics;  // code|message|identifier|position|symbol
  std::vector<std::pair<std::string, std::string>> records;  // first occurrence of each name
};

// Both the predicted and the engine's diagnostics are flattened by this one function, so they can
// be compared as strings. A missing position becomes an empty field, which stays distinct from
// position 0; a missing identifier or symbol looks the same as an empty one.
std::string diagnostic_line(const std::string& code, const std::string& message,
                            const std::string& id = "", std::optional<std::uint64_t> pos = {},
                            const std::string& symbol = "") {
  return code + "|" + message + "|" + id + "|" + (pos ? std::to_string(*pos) : "") + "|" + symbol;
}

// The source index's view of the bytes: the grammar, then the checks of every record.
Expected reference_index(std::string_view bytes) {
  Expected e;
  // A file whose first 64 KiB hold a control byte that text does not (anything below a space
  // but tab, line feed, vertical tab, form feed, carriage return and DOS end of file) is no text.
  for (const char ch : bytes.substr(0, loomwise::kTextCheckBytes)) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for being
    // below 0x20; the cast keeps them out of it.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && !(c >= '\t' && c <= '\r') && c != 0x1A) {
      e.diagnostics.push_back(diagnostic_line("FASTA_READ", "not a text file"));
      return e;
    }
  }
  std::map<std::string, bool> seen;
  // Runs once per finished record. The order matters, because diagnostics are compared as a
  // sequence: a bad base is reported before a repeated name, and a repeated record still has its
  // bases checked. A record without bases passes.
  auto deliver = [&](const std::string& name, const std::string& seq) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
      if (!iupac(seq[i])) {
        // Positions count from 1 over the joined sequence lines, and only the first bad base of a
        // record is reported: lines AC and G-T- give position 4 and the symbol "-".
        e.diagnostics.push_back(diagnostic_line("INVALID_SOURCE_NUCLEOTIDE",
                                                "invalid source nucleotide", name, i + 1,
                                                std::string(1, seq[i])));
        break;
      }
    }
    if (seen.count(name)) {
      e.diagnostics.push_back(
          diagnostic_line("DUPLICATE_SEQUENCE_IDENTIFIER", "duplicate sequence identifier", name));
    } else {
      seen[name] = true;
      e.records.emplace_back(name, seq);
    }
  };
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < bytes.size()) {
    std::size_t to = bytes.find('\n', from);
    // A last line without a line feed still counts, while a final line feed adds no extra empty
    // line, since the loop ends once from reaches the size.
    if (to == std::string_view::npos) to = bytes.size();
    lines.emplace_back(bytes.substr(from, to - from));
    from = to + 1;
  }
  bool open = false;
  std::string name;
  std::string seq;
  auto space = [](char c) { return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos && c != '\0'; };
  for (std::string line : lines) {
    // Only one carriage return is dropped. With two at the end of a sequence line, the first stays
    // in the sequence and is reported as a bad base.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '>') {
      // The previous record is delivered before the new header is checked, so its diagnostics come
      // ahead of an INVALID_FASTA from that header.
      if (open) deliver(name, seq);
      seq.clear();
      // Blanks after the ">" are skipped and the name ends at the next blank, so "> a note" names
      // the record a.
      std::size_t b = 1;
      while (b < line.size() && space(line[b])) ++b;
      std::size_t end = b;
      while (end < line.size() && !space(line[end])) ++end;
      if (end == b) {
        e.diagnostics.push_back(diagnostic_line("INVALID_FASTA", "invalid FASTA header"));
        return e;
      }
      name = line.substr(b, end - b);
      open = true;
      continue;
    }
    if (!open) {
      e.diagnostics.push_back(
          diagnostic_line("INVALID_FASTA", "sequence precedes first FASTA header"));
      return e;
    }
    // The line is joined as it is; blanks inside it are kept and later count as bad bases.
    seq += line;
  }
  // Reached when there were no lines or only blank ones, as any other line either opens a record
  // or returns above.
  if (!open) {
    e.diagnostics.push_back(diagnostic_line("INVALID_FASTA", "empty FASTA"));
    return e;
  }
  // No header follows the last record, so it has to be delivered here.
  deliver(name, seq);
  return e;
}

// Keeps one row of the table: after round i, row[j] is the distance between the first i letters of
// a and the first j of b. For AC against AGC the rows are 0 1 2 3, then 1 0 1 2, then 2 1 1 1, so
// the result is 1. Case is ignored, but ambiguity codes match only themselves: N against A costs
// 1.
std::uint64_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::uint64_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::uint64_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old value is saved before it is overwritten, because the next column needs it as its
      // diagonal.
      const std::uint64_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

struct Fixed {
  loomwise::AuditRequest request;
};

// Built on the first call and shared by every later input. The request names source.fa, but that
// file is not written here: the caller must write it before each run.
const Fixed& fixed() {
  static const Fixed f = [] {
    Fixed made;
    const fs::path dir = loomwise::fuzz::scratch();
    loomwise::fuzz::write_plain(dir / "graph.gfa", kGraph);
    loomwise::SourceSpec source;
    source.path = dir / "source.fa";
    made.request.sources = {source};
    made.request.gfa = dir / "graph.gfa";
    made.request.statistics = loomwise::StatisticsLevel::comprehensive;
    made.request.threads = 1;
    made.request.memory_bytes = 1 << 20;
    made.request.alignment_max_cells = 1 << 20;
    made.request.temp_dir = dir / "tmp";
    fs::create_directories(made.request.temp_dir);
    return made;
  }();
  return f;
}

void check_against_reference(std::string_view bytes, const loomwise::EngineResponse& response,
                             const std::vector<std::string>& lines) {
  const Expected e = reference_index(bytes);
  std::vector<std::string> got;
  for (const loomwise::Diagnostic& d : response.diagnostics) {
    got.push_back(diagnostic_line(d.code, d.message, d.identifier.value_or(""), d.position,
                                  d.symbol.value_or("")));
  }
  // Order and number must agree as well as content.
  if (got != e.diagnostics) fail("diagnostics differ from the reference", e.diagnostics, got);
  if (!e.diagnostics.empty()) {
    if (response.result) fail("an audit ran on a faulty source", lines);
    return;
  }
  // The code below dereferences the result straight away, so it relies on fail not returning; the
  // outcome lookup does the same.
  if (!response.result) fail("no result for a valid source", lines);
  const loomwise::AuditResult& r = *response.result;

  // Points into the response's own outcomes, so it is valid only as long as the response.
  std::map<std::string, const loomwise::Outcome*> outcomes;
  for (const loomwise::Outcome& o : r.outcomes) {
    if (!outcomes.emplace(o.identifier, &o).second) fail("two outcomes for " + o.identifier, lines);
  }
  // The slots are identical, divergent, missing path and missing source, in that order.
  std::uint64_t counts[4] = {0, 0, 0, 0};
  std::map<std::string, std::string> sources(e.records.begin(), e.records.end());
  std::size_t expected_outcomes = 0;
  auto outcome = [&](const std::string& id) -> const loomwise::Outcome& {
    auto it = outcomes.find(id);
    if (it == outcomes.end()) fail("no outcome for " + id, lines);
    return *it->second;
  };
  using loomwise::OutcomeStatus;
  for (const auto& [id, graph] : spelled()) {
    ++expected_outcomes;
    const loomwise::Outcome& o = outcome(id);
    auto s = sources.find(id);
    if (s == sources.end()) {
      ++counts[3];
      if (o.status != OutcomeStatus::MISSING_SOURCE) fail(id + " should miss its source", lines);
      if (o.graph_length != graph.size()) fail(id + ": wrong graph length", lines);
      continue;
    }
    const std::string& source = s->second;
    std::optional<std::uint64_t> first;
    const std::size_t common = std::min(source.size(), graph.size());
    for (std::size_t i = 0; i < common && !first; ++i) {
      if (upper(source[i]) != upper(graph[i])) first = i;
    }
    // One sequence is a prefix of the other, so they first differ where the shorter ends: for path
    // d with its 8 bases, a source of RYKM gives 4. Positions here count from 0.
    if (!first && source.size() != graph.size()) first = common;
    if (o.source_length != source.size() || o.graph_length != graph.size()) {
      fail(id + ": wrong lengths", lines);
    }
    // Compares optionals, so an identical pair must also report no position at all.
    if (o.divergence_position != first) fail(id + ": wrong first difference", lines);
    if (!first) {
      ++counts[0];
      if (o.status != OutcomeStatus::IDENTICAL) fail(id + " should be identical", lines);
      continue;
    }
    ++counts[1];
    if (o.status != OutcomeStatus::DIVERGENT) fail(id + " should be divergent", lines);
    if (!o.comparison) fail(id + ": no comparison summary", lines);
    // An alignment that did not complete is accepted without checking its distance.
    if (o.comparison->alignment_status == loomwise::AlignmentStatus::complete &&
        o.comparison->edit_distance != edit_distance(source, graph)) {
      fail(id + ": edit distance " + std::to_string(o.comparison->edit_distance.value_or(0)) +
               " where the reference finds " + std::to_string(edit_distance(source, graph)),
           lines);
    }
  }
  for (const auto& [id, source] : sources) {
    if (spelled().count(id)) continue;
    ++expected_outcomes;
    ++counts[2];
    const loomwise::Outcome& o = outcome(id);
    if (o.status != OutcomeStatus::MISSING_PATH) fail(id + " should miss its path", lines);
    if (o.source_length != source.size()) fail(id + ": wrong source length", lines);
  }
  // Every expected name was found and none occurs twice, so an equal total proves that there are
  // no outcomes for other names.
  if (r.outcomes.size() != expected_outcomes) fail("unexpected outcomes", lines);
  const loomwise::StatusCounts c = r.counts();
  if (c.identical != counts[0] || c.divergent != counts[1] || c.missing_path != counts[2] ||
      c.missing_source != counts[3]) {
    fail("status counts differ from the reference", lines);
  }
}

std::vector<std::string> run_once(const loomwise::AuditRequest& request) {
  const loomwise::EngineResponse response = loomwise::run_engine(request, {});
  std::vector<std::string> lines = loomwise::fuzz::describe_response(response);
  if (!loomwise::fuzz::entries(request.temp_dir).empty()) fail("the engine left files behind", lines);
  return lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Fixed& f = fixed();
  const fs::path source = f.request.sources[0].path;
  loomwise::fuzz::write_plain(source, bytes);
  const loomwise::EngineResponse response = loomwise::run_engine(f.request, {});
  const std::vector<std::string> plain = loomwise::fuzz::describe_response(response);
  if (!loomwise::fuzz::entries(f.request.temp_dir).empty()) {
    fail("the engine left files behind", plain);
  }
  // Bytes that start like a compressed file are no FASTA text the reference could read.
  if (!loomwise::fuzz::starts_compressed(bytes)) check_against_reference(bytes, response, plain);
  if (loomwise::fuzz::compare_gzip(bytes)) {
    // Overwrites the same path, so the request is unchanged and both responses can be compared
    // line by line.
    loomwise::fuzz::write_gzip(source, bytes);
    loomwise::fuzz::expect_same("audit", plain, run_once(f.request));
  }
  fs::remove(source);
  return 0;
}
