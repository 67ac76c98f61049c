// An index beside a source, however wrong, never changes the verdict: every audit of an indexed
// source gives the result of the same source without its index, or a result that names the index
// as stale. The indexes are htslib's own (what `samtools faidx` and `bgzip -i` write), then
// edited as each case says; every case runs plain and BGZF, with LF and CRLF line ends, with and
// without a final line end, under both scopes and on 1 and 8 threads. The indexed runs are made
// in a child process each, so that one that ends the process is reported as its own failure.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audit_support.hpp"
#include "engine/engine.hpp"
#include "index_support.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

namespace fs = std::filesystem;
using test::FaiRow;

struct Record {
  std::string name;
  std::string bases;
};

// First, middle, a record the graph leaves out, and last (a whole number of lines of 7).
const std::vector<Record> kRecords = {
    {"chr10", "ACGTACGTTGCAACGTAGCTAGCTA"},
    {"chr2", "TTGACCAGTACGATCGATCGGGCATCAGTCA"},
    {"chr3", "GGCATTACGATCAGTACG"},
    {"chr4", "CATGCATGGATCCA"},
};

// chr10 over two segments; chr2 lacks its first line (DIVERGENT, and IDENTICAL to what an index
// that skips that line would read), its second segment reversed; chr4 whole; chr3 not embedded;
// chr5 has no source record (MISSING_SOURCE).
std::string graph_text() {
  const std::string& a = kRecords[0].bases;
  const std::string& b = kRecords[1].bases;
  return "H\tVN:Z:1.0\n"
         "S\ta1\t" + a.substr(0, 12) + "\nS\ta2\t" + a.substr(12) + "\n"
         "S\tb1\t" + b.substr(7, 13) + "\nS\tb2\t" + test::reverse_complement(b.substr(20)) + "\n"
         "S\td1\t" + kRecords[3].bases + "\nS\te1\tACGTAC\n"
         "P\tchr10\ta1+,a2+\t*\nP\tchr2\tb1+,b2-\t*\nP\tchr4\td1+\t*\nP\tchr5\te1+\t*\n";
}

// Where a file holds what a plain list of records does not.
// `not_in_graph_last` moves chr3 to the end of the file (and `..._blank_at_end` adds blank lines
// after it).
enum class Layout {
  standard,
  not_in_graph_last,
  not_in_graph_last_blank_at_end,
  empty_first,
  empty_middle,
  empty_last,
  blank_between,
  blank_at_end
};

struct Variant {
  bool bgzf;
  bool crlf;
  bool final_line_end;
  std::string name() const {
    return std::string(bgzf ? "bgzf" : "plain") + (crlf ? " crlf" : " lf") +
           (final_line_end ? "" : " no final line end");
  }
};

std::string fasta_text(std::vector<Record> records, Layout layout, const Variant& v) {
  const std::string end = v.crlf ? "\r\n" : "\n";
  if (layout == Layout::not_in_graph_last || layout == Layout::not_in_graph_last_blank_at_end) {
    std::swap(records[2], records[3]);
  }
  if (layout == Layout::empty_first) records.insert(records.begin(), {"empty", ""});
  if (layout == Layout::empty_middle) records.insert(records.begin() + 2, {"empty", ""});
  if (layout == Layout::empty_last) records.push_back({"empty", ""});
  std::string text;
  for (std::size_t r = 0; r < records.size(); ++r) {
    text += ">" + records[r].name + " record " + std::to_string(r) + end;
    for (std::size_t i = 0; i < records[r].bases.size(); i += 7) {
      text += records[r].bases.substr(i, 7) + end;
    }
    if (layout == Layout::blank_between && r == 1) text += end + end;
  }
  if (layout == Layout::blank_at_end || layout == Layout::not_in_graph_last_blank_at_end) {
    text += end + end;
  }
  if (!v.final_line_end) text.resize(text.size() - end.size());
  return text;
}

// The source of one run, with its index written and then spoiled by the case.
struct Source {
  fs::path fasta;
  Variant variant;
  std::string text;           // the file's text as indexed
  std::vector<FaiRow> rows;   // the .fai as it will be written
  fs::path fai() const { return fs::path(fasta.string() + ".fai"); }
  fs::path gzi() const { return fs::path(fasta.string() + ".gzi"); }
  // Writes `new_text` as the file (compressed as before, in other blocks, and with `with_gzi` a
  // new .gzi of them) and gives it back its old modification time, as `cp -p` of an edited copy
  // would.
  void rewrite(const std::string& new_text, bool with_gzi = false) const {
    const auto old_time = fs::last_write_time(fasta);
    if (variant.bgzf) {
      ASSERT_TRUE(test::write_bgzf_file(fasta, new_text, 13, with_gzi));
    } else {
      test::write_file(fasta, new_text);
    }
    fs::last_write_time(fasta, old_time);
  }
  FaiRow& row(const std::string& name) {
    for (FaiRow& r : rows) {
      if (r.name == name) return r;
    }
    throw std::runtime_error("no row " + name);
  }
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from);
  return text.replace(at, from.size(), to);
}

struct IndexCase {
  const char* name;
  // Spoils the index (its rows, written afterwards) or the file; empty for a true index.
  std::function<void(Source&)> spoil;
  Layout layout = Layout::standard;
  bool true_index = false;  // nothing is stale, so only the verdict without the index will do
  bool bgzf_only = false;   // about the .gzi
  bool index_older = false;  // else the indexes are made newer than the file
  // Combinations htslib refuses to index, which are skipped: why, or empty when it indexes all.
  const char* htslib_refuses = "";
};

const std::vector<IndexCase>& cases() {
  static const std::vector<IndexCase> table = {
      {"true_index", {}, Layout::standard, true},
      {"true_index_empty_first_record", {}, Layout::empty_first, true},
      {"true_index_empty_middle_record", {}, Layout::empty_middle, true},
      {"true_index_empty_last_record", {}, Layout::empty_last, true, false, false,
       "htslib refuses a file whose last record is empty"},
      {"true_index_blank_line_between_records", {}, Layout::blank_between, true},
      {"true_index_blank_lines_at_end", {}, Layout::blank_at_end, true},
      {"length_plus_1_first", [](Source& s) { s.row("chr10").length += 1; }},
      {"length_minus_1_first", [](Source& s) { s.row("chr10").length -= 1; }},
      {"length_plus_1_middle", [](Source& s) { s.row("chr2").length += 1; }},
      {"length_minus_1_middle", [](Source& s) { s.row("chr2").length -= 1; }},
      {"length_plus_1_not_in_graph", [](Source& s) { s.row("chr3").length += 1; }},
      {"length_minus_1_not_in_graph", [](Source& s) { s.row("chr3").length -= 1; }},
      {"length_plus_100_not_in_graph", [](Source& s) { s.row("chr3").length += 100; }},
      {"length_plus_1_not_in_graph_last", [](Source& s) { s.row("chr3").length += 1; },
       Layout::not_in_graph_last},
      {"length_minus_1_not_in_graph_last", [](Source& s) { s.row("chr3").length -= 1; },
       Layout::not_in_graph_last},
      {"length_plus_100_not_in_graph_last", [](Source& s) { s.row("chr3").length += 100; },
       Layout::not_in_graph_last},
      {"length_plus_1_not_in_graph_last_blank_line_at_end",
       [](Source& s) { s.row("chr3").length += 1; }, Layout::not_in_graph_last_blank_at_end},
      {"length_plus_1_last", [](Source& s) { s.row("chr4").length += 1; }},
      {"length_minus_1_last", [](Source& s) { s.row("chr4").length -= 1; }},
      {"length_plus_100_last", [](Source& s) { s.row("chr4").length += 100; }},
      {"missing_first_record", [](Source& s) { s.rows.erase(s.rows.begin()); }},
      {"missing_middle_record", [](Source& s) { s.rows.erase(s.rows.begin() + 1); }},
      {"missing_not_in_graph_record", [](Source& s) { s.rows.erase(s.rows.begin() + 2); }},
      {"missing_last_record", [](Source& s) { s.rows.pop_back(); }},
      {"extra_record_after_the_last",
       [](Source& s) {
         const FaiRow& last = s.rows.back();
         s.rows.push_back({"chr5", 6, s.text.size() + 8, 6, 6 + last.line_width - last.line_bases});
       }},
      {"offset_plus_1", [](Source& s) { s.row("chr2").offset += 1; }},
      {"offset_minus_1", [](Source& s) { s.row("chr3").offset -= 1; }},
      {"offset_skips_first_line",  // and the length drops by that line: the record ends right
       [](Source& s) {
         FaiRow& r = s.row("chr2");
         r.offset += r.line_width;
         r.length -= r.line_bases;
       }},
      {"offset_past_header_into_bases",
       [](Source& s) {
         FaiRow& r = s.row("chr10");
         r.offset += 2;
         r.length -= 2;
       }},
      {"offset_into_header",
       [](Source& s) {
         FaiRow& r = s.row("chr2");
         r.offset -= 3;
         r.length += 3;
       }},
      {"line_bases_6",
       [](Source& s) {
         FaiRow& r = s.row("chr2");
         r.line_width -= 1;
         r.line_bases -= 1;
       }},
      {"line_bases_8",
       [](Source& s) {
         FaiRow& r = s.row("chr10");
         r.line_width += 1;
         r.line_bases += 1;
       }},
      {"line_width_only_plus_1", [](Source& s) { s.row("chr4").line_width += 1; }},
      {"name_prefix_of_the_file_s", [](Source& s) { s.row("chr10").name = "chr1"; }},
      {"name_of_another_record", [](Source& s) { s.row("chr3").name = "chr2"; }},
      {"index_older_than_file", {}, Layout::standard, false, false, true},
      {"gzi_missing", [](Source& s) { fs::remove(s.gzi()); }, Layout::standard, false, true},
      {"gzi_truncated",
       [](Source& s) {
         const std::string gzi = test::read_file(s.gzi());
         test::write_file(s.gzi(), gzi.substr(0, gzi.size() / 2));
       },
       Layout::standard, false, true},
      {"gzi_empty", [](Source& s) { test::write_file(s.gzi(), ""); }, Layout::standard, false,
       true},
      {"gzi_of_another_file",
       [](Source& s) {
         const fs::path other = s.fasta.parent_path() / "other.fa.gz";
         ASSERT_TRUE(test::write_bgzf_file(other, s.text, 5, true));
         fs::copy_file(other.string() + ".gzi", s.gzi(), fs::copy_options::overwrite_existing);
       },
       Layout::standard, false, true},
      {"file_changed_same_size_a_base",  // recompressed with its .gzi: the indexes still hold
       [](Source& s) { s.rewrite(replaced(s.text, "GTACGAT", "GTACCAT"), true); },
       Layout::standard, true},
      {"file_changed_same_size_a_line_moved",
       [](Source& s) {
         std::vector<Record> records = kRecords;
         records[1].bases = records[0].bases.substr(0, 7) + records[1].bases;
         records[0].bases.erase(0, 7);
         s.rewrite(fasta_text(records, Layout::standard, s.variant));
       }},
      {"file_changed_same_size_a_header_renamed",
       [](Source& s) { s.rewrite(replaced(s.text, ">chr3 ", ">chrX ")); }},
      {"file_changed_same_size_records_swapped",
       [](Source& s) {
         std::vector<Record> records = kRecords;
         std::swap(records[0].name, records[3].name);
         s.rewrite(fasta_text(records, Layout::standard, s.variant));
       }},
  };
  return table;
}

const std::vector<Variant>& variants() {
  static const std::vector<Variant> all = [] {
    std::vector<Variant> v;
    for (const bool bgzf : {false, true}) {
      for (const bool crlf : {false, true}) {
        for (const bool final_line_end : {true, false}) v.push_back({bgzf, crlf, final_line_end});
      }
    }
    return v;
  }();
  return all;
}

struct AuditRun {
  AuditScope scope;
  std::uint64_t threads;
  std::string name() const {
    return std::string(scope == AuditScope::graph ? "graph" : "sources") + ", " +
           std::to_string(threads) + (threads == 1 ? " thread" : " threads");
  }
};

AuditRequest request_of(const test::AuditInputs& inputs, const AuditRun& run) {
  AuditRequest request = inputs.request(StatisticsLevel::comprehensive, run.threads);
  request.scope = run.scope;
  return request;
}

// Writes the source of one combination and its index, and spoils it as the case says. Empty when
// it is ready; else why the combination is skipped.
std::string prepare(const IndexCase& c, const Variant& v, const test::AuditInputs& inputs) {
  Source s;
  s.fasta = inputs.fasta_paths[0];
  s.variant = v;
  s.text = fasta_text(kRecords, c.layout, v);
  if (v.bgzf) {
    if (!test::write_bgzf_file(s.fasta, s.text, 16, true)) return "cannot write BGZF";
  } else {
    test::write_file(s.fasta, s.text);
  }
  if (!test::build_faidx(s.fasta)) return "htslib does not index it";
  s.rows = test::parse_fai_text(test::read_file(s.fai()));
  if (c.spoil) c.spoil(s);
  test::write_file(s.fai(), test::fai_text(s.rows));
  const auto file_time = fs::last_write_time(s.fasta);
  const auto index_time = c.index_older ? file_time - std::chrono::seconds(5)
                                        : file_time + std::chrono::seconds(2);
  fs::last_write_time(s.fai(), index_time);
  if (fs::exists(s.gzi())) fs::last_write_time(s.gzi(), file_time + std::chrono::seconds(2));
  return "";
}

// The runs of one combination: each without the index (the reference), then with it, in a child
// process unless `in_process`. The failures, one paragraph each; `skipped` says why none ran.
std::vector<std::string> check_combination(const IndexCase& c, const Variant& v,
                                           const std::vector<AuditRun>& runs, bool in_process,
                                           std::string& skipped) {
  test::AuditInputs inputs(graph_text(), {""});
  skipped = prepare(c, v, inputs);
  if (!skipped.empty()) return {};
  const fs::path& fasta = inputs.fasta_paths[0];
  const std::vector<fs::path> indexes = {fasta.string() + ".fai", fasta.string() + ".gzi"};
  // Set aside by renaming, which keeps their times.
  const auto set_aside = [&](bool away) {
    for (const fs::path& index : indexes) {
      const fs::path aside = index.string() + ".aside";
      if (fs::exists(away ? index : aside)) fs::rename(away ? index : aside, away ? aside : index);
    }
  };
  std::vector<std::string> failures;
  for (const AuditRun& run : runs) {
    set_aside(true);
    const std::vector<std::string> reference =
        test::describe_verdict(run_engine(request_of(inputs, run), {}));
    set_aside(false);
    const auto judge = [&] {
      const EngineResponse indexed = run_engine(request_of(inputs, run), {});
      std::string why = test::judge_indexed(reference, indexed, !c.true_index);
      // A true index is also used, not merely harmless.
      if (why.empty() && c.true_index &&
          (!indexed.source_reads || indexed.source_reads->at(0) != "index")) {
        why = "the true index was not used: " +
              (indexed.source_reads ? indexed.source_reads->at(0) : std::string("(no note)"));
      }
      return why.empty() ? std::string("ok") : why;
    };
    const std::string verdict = in_process ? judge() : test::in_child(judge);
    if (verdict != "ok") failures.push_back(v.name() + ", " + run.name() + ": " + verdict);
  }
  return failures;
}

void PrintTo(const IndexCase& c, std::ostream* out) { *out << c.name; }

class IndexedSourcesMatrix : public testing::TestWithParam<IndexCase> {};

// Every variant under both scopes on 1 and 8 threads.
TEST_P(IndexedSourcesMatrix, SameVerdictOrStaleIndex) {
  const IndexCase& c = GetParam();
  const std::vector<AuditRun> runs = {{AuditScope::graph, 1}, {AuditScope::graph, 8},
                                 {AuditScope::sources, 1}, {AuditScope::sources, 8}};
  std::vector<std::string> skipped;
  std::size_t ran = 0;
  std::vector<std::string> all_failures;
  for (const Variant& v : variants()) {
    if (c.bgzf_only && !v.bgzf) continue;
    std::string skip;
    const std::vector<std::string> failures = check_combination(c, v, runs, false, skip);
    if (!skip.empty()) {
      skipped.push_back(v.name() + ": " + skip);
      continue;
    }
    ++ran;
    all_failures.insert(all_failures.end(), failures.begin(), failures.end());
  }
  // One failure per case: how many runs failed, which, and the first of them in full.
  if (!all_failures.empty()) {
    std::string which;
    for (const std::string& f : all_failures) which += "  " + f.substr(0, f.find(": ")) + "\n";
    ADD_FAILURE() << all_failures.size() << " of " << ran * runs.size() << " runs failed:\n"
                  << which << "first: " << all_failures.front();
  }
  // A combination htslib will not index is skipped only where the table says it refuses.
  if (*c.htslib_refuses != '\0') {
    EXPECT_FALSE(skipped.empty()) << "htslib indexed what the table says it refuses";
    std::cout << "skipped (" << c.htslib_refuses << "):";
    for (const std::string& s : skipped) std::cout << " [" << s << "]";
    std::cout << "\n";
  } else {
    for (const std::string& s : skipped) ADD_FAILURE() << "skipped " << s;
  }
  if (ran == 0) GTEST_SKIP() << c.htslib_refuses;
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexedSourcesMatrix, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<IndexCase>& info) {
                           return std::string(info.param.name);
                         });

// A few of the cases on 8 threads in this process (ThreadSanitizer cannot follow threads
// started in a forked child): plain files, which are read without htslib's BGZF reader.
TEST(IndexedSourcesMatrixThreads, SameVerdictOrStaleIndexOnEightThreads) {
  const std::vector<AuditRun> runs = {{AuditScope::graph, 8}, {AuditScope::sources, 8}};
  for (const IndexCase& c : cases()) {
    const std::string name = c.name;
    if (name != "true_index" && name != "true_index_blank_line_between_records" &&
        name != "length_plus_1_middle" && name != "missing_last_record" &&
        name != "line_bases_6") {
      continue;
    }
    for (const Variant& v : variants()) {
      if (v.bgzf || v.crlf) continue;
      std::string skip;
      for (const std::string& f : check_combination(c, v, runs, true, skip)) {
        ADD_FAILURE() << name << ": " << f;
      }
      EXPECT_EQ(skip, "") << name;
    }
  }
}

}  // namespace
}  // namespace loomwise
