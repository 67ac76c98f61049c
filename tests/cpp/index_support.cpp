/*
 * Builds indexed sequence files for tests and judges what an audit makes of them. One half writes
 * a BGZF file, has htslib index it, and turns the .fai text into rows and back, so a test can
 * alter a row between the two. The other half flattens an engine response into text lines, and the
 * judge compares those lines with the ones taken from a run without the index. An empty string
 * from the judge means the indexed run is acceptable.
 */
#include "index_support.hpp"

#include <htslib/bgzf.h>
#include <htslib/faidx.h>
#include <htslib/hts_log.h>

#include <algorithm>
#include <sstream>

#include "audit_support.hpp"
#include "test_support.hpp"

namespace loomwise::test {

bool write_bgzf_file(const std::filesystem::path& path, const std::string& text, std::size_t block,
                     bool gzi) {
  BGZF* fp = bgzf_open(path.c_str(), "w");
  if (fp == nullptr) return false;
  // Indexing has to start before the first write, since htslib records block positions as blocks
  // are written.
  bool ok = !gzi || bgzf_index_build_init(fp) == 0;
  if (block == 0) block = std::max<std::size_t>(text.size(), 1);
  for (std::size_t i = 0; ok && i < text.size(); i += block) {
    // The flush ends the block after each piece, so 20 bytes with a block of 16 give blocks of 16
    // and 4.
    ok = bgzf_write(fp, text.data() + i, std::min(block, text.size() - i)) >= 0 &&
         bgzf_flush(fp) == 0;
  }
  if (ok && gzi) ok = bgzf_index_dump(fp, path.c_str(), ".gzi") == 0;
  // Closing comes first in the condition so that the handle is released even after an earlier
  // failure.
  return bgzf_close(fp) == 0 && ok;
}

bool build_faidx(const std::filesystem::path& path) {
  hts_set_log_level(HTS_LOG_OFF);
  return fai_build3(path.c_str(), nullptr, nullptr) == 0;
}

std::vector<FaiRow> parse_fai_text(const std::string& text) {
  std::vector<FaiRow> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    FaiRow row;
    // The name runs to the first tab and may hold spaces; the numbers after it are split on
    // whitespace.
    std::getline(fields, row.name, '\t');
    fields >> row.length >> row.offset >> row.line_bases >> row.line_width;
    rows.push_back(row);
  }
  return rows;
}

std::string fai_text(const std::vector<FaiRow>& rows) {
  std::string text;
  for (const FaiRow& r : rows) {
    text += r.name + "\t" + std::to_string(r.length) + "\t" + std::to_string(r.offset) + "\t" +
            std::to_string(r.line_bases) + "\t" + std::to_string(r.line_width) + "\n";
  }
  return text;
}

std::vector<std::string> describe_verdict(const EngineResponse& response) {
  std::vector<std::string> lines;
  lines.push_back(response.result ? "result" : "no result");
  for (const Diagnostic& d : response.diagnostics) lines.push_back("diagnostic " + describe(d, true));
  if (response.native_provenance) {
    std::string line = "compressions";
    for (const std::string& c : response.native_provenance->fasta_compressions) line += " " + c;
    lines.push_back(line);
  }
  if (response.result) {
    for (std::string& line : describe_whole(*response.result)) lines.push_back(std::move(line));
    // An absent list gets its own line, which keeps it distinct from an empty list, which adds
    // none.
    if (response.result->not_in_graph) {
      for (const NotInGraph& n : *response.result->not_in_graph) {
        lines.push_back("not in graph " + n.identifier + " src=" + std::to_string(n.source_index) +
                        " len=" + std::to_string(n.source_length));
      }
    } else {
      lines.push_back("no not-in-graph list");
    }
  }
  return lines;
}

bool names_stale_index(const EngineResponse& response) {
  // The emptiness check matters because all_of is true for an empty range.
  if (response.result || response.diagnostics.empty()) return false;
  return std::all_of(response.diagnostics.begin(), response.diagnostics.end(),
                     [](const Diagnostic& d) {
                       return d.category == DiagnosticCategory::source &&
                              d.code == "STALE_SOURCE_INDEX";
                     });
}

std::string judge_indexed(const std::vector<std::string>& unindexed, const EngineResponse& indexed,
                          bool stale_allowed) {
  if (stale_allowed && names_stale_index(indexed)) return "";
  const std::vector<std::string> got = describe_verdict(indexed);
  if (got == unindexed) return "";
  // No verdict, the stale index named, and besides it only problems that the file has without
  // the index too (found while reading it): the index misled nobody.
  if (stale_allowed && !indexed.result &&
      std::any_of(indexed.diagnostics.begin(), indexed.diagnostics.end(),
                  [](const Diagnostic& d) { return d.code == "STALE_SOURCE_INDEX"; }) &&
      std::all_of(got.begin(), got.end(), [&](const std::string& l) {
        // The "no result" line must be in the reference too, so a reference with a result fails
        // here; only the purely stale response accepted at the top may replace a result.
        return l.find("STALE_SOURCE_INDEX") != std::string::npos ||
               std::find(unindexed.begin(), unindexed.end(), l) != unindexed.end();
      })) {
    return "";
  }
  // The lines of each that the other lacks, in order: "-" without the index, "+" with it.
  std::string out = "the verdict differs from the one without the index:\n";
  // Lines are matched by presence alone, so verdicts differing just in order or repeats yield the
  // bare heading, which still counts as a difference.
  for (const std::string& l : unindexed) {
    if (std::find(got.begin(), got.end(), l) == got.end()) out += "  - " + l + "\n";
  }
  for (const std::string& l : got) {
    if (std::find(unindexed.begin(), unindexed.end(), l) == unindexed.end()) out += "  + " + l + "\n";
  }
  return out;
}

}  // namespace loomwise::test
