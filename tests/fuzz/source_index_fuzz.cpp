// A source FASTA with a faidx index, both from the fuzzer: whatever the index says, the audit
// gives the verdict of the same source without it, or a result that names the index as stale.
// Each run audits a graph built from the FASTA's own records (one of them divergent, some left
// out, one traversal without a source) under both scopes, with and without the index.
//
// The input: one byte of flags, then the FASTA bytes, then "\n--fai--\n" and the index part,
// then, optionally, "\n--gzi--\n" and a .gzi.
//   flags bit 0: the FASTA is written as BGZF, in blocks of 7 * (flags >> 4) bytes (0: one);
//   bit 1: the .gzi is the input's own (else the one written with the file, as `bgzip -i` does);
//   bit 2: the index part is the .fai text itself (else it is a list of edits of the .fai that
//          htslib builds, three bytes each: operation, row, signed amount);
//   bit 3: two threads instead of one.
#include <htslib/bgzf.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "fuzz_support.hpp"
#include "index_support.hpp"
#include "test_support.hpp"

namespace {
namespace fs = std::filesystem;
using loomwise::fuzz::fail;
using loomwise::test::FaiRow;

constexpr std::string_view kFaiMark = "\n--fai--\n";
constexpr std::string_view kGziMark = "\n--gzi--\n";

struct Parts {
  std::uint8_t flags = 0;
  std::string_view fasta;
  std::string_view index;
  std::string_view gzi;
};

Parts split(std::string_view bytes) {
  Parts p;
  if (bytes.empty()) return p;
  p.flags = static_cast<std::uint8_t>(bytes[0]);
  bytes.remove_prefix(1);
  const std::size_t fai = bytes.find(kFaiMark);
  p.fasta = bytes.substr(0, fai);
  if (fai == std::string_view::npos) return p;
  bytes.remove_prefix(fai + kFaiMark.size());
  const std::size_t gzi = bytes.find(kGziMark);
  p.index = bytes.substr(0, gzi);
  if (gzi != std::string_view::npos) p.gzi = bytes.substr(gzi + kGziMark.size());
  return p;
}

bool plain_name(const std::string& name) {
  return !name.empty() && name.size() <= 32 &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.';
         });
}

bool plain_bases(const std::string& bases) {
  return !bases.empty() && bases.size() <= 4096 &&
         bases.find_first_not_of("ACGTNacgtn") == std::string::npos;
}

// A graph of the FASTA's records that have plain names and bases: each one after the first two
// of every three embedded, the first embedded one without its first base; and a traversal with no
// source record.
std::string graph_of(std::string_view fasta) {
  std::vector<std::pair<std::string, std::string>> records;
  std::size_t from = 0;
  while (from < fasta.size()) {
    std::size_t to = fasta.find('\n', from);
    if (to == std::string_view::npos) to = fasta.size();
    std::string line(fasta.substr(from, to - from));
    from = to + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '>') {
      const std::size_t end = line.find_first_of(" \t", 1);
      records.emplace_back(line.substr(1, end == std::string::npos ? end : end - 1), "");
    } else if (!records.empty()) {
      records.back().second += line;
    }
  }
  std::string gfa = "H\tVN:Z:1.0\nS\tgo\tACGT\nP\tgraph_only_path\tgo+\t*\n";
  std::set<std::string> named;
  bool divergent = false;
  for (std::size_t i = 0; i < records.size() && named.size() < 8; ++i) {
    const auto& [name, bases] = records[i];
    if (i % 3 == 2 || !plain_name(name) || !plain_bases(bases) || !named.insert(name).second) {
      continue;
    }
    std::string spelled = bases;
    if (!divergent && spelled.size() > 1) {
      spelled.erase(0, 1);
      divergent = true;
    }
    const std::string segment = "s" + std::to_string(i);
    gfa += "S\t" + segment + "\t" + spelled + "\nP\t" + name + "\t" + segment + "+\t*\n";
  }
  return gfa;
}

std::uint64_t shifted(std::uint64_t value, std::int8_t by) {
  if (by < 0 && value < static_cast<std::uint64_t>(-by)) return 0;
  return value + static_cast<std::uint64_t>(static_cast<std::int64_t>(by));
}

void apply_edits(std::vector<FaiRow>& rows, std::string_view edits) {
  for (std::size_t i = 0; i + 3 <= edits.size() && !rows.empty(); i += 3) {
    const auto op = static_cast<std::uint8_t>(edits[i]) % 9;
    FaiRow& row = rows[static_cast<std::uint8_t>(edits[i + 1]) % rows.size()];
    const auto by = static_cast<std::int8_t>(edits[i + 2]);
    switch (op) {
      case 0: row.length = shifted(row.length, by); break;
      case 1: row.offset = shifted(row.offset, by); break;
      case 2: row.line_bases = shifted(row.line_bases, by); break;
      case 3: row.line_width = shifted(row.line_width, by); break;
      case 4: rows.erase(rows.begin() + (&row - rows.data())); break;
      case 5: rows.push_back(row); break;
      case 6:
        if (row.name.size() > 1) {
          row.name.pop_back();
        } else {
          row.name += static_cast<char>('0' + (static_cast<std::uint8_t>(by) % 10));
        }
        break;
      case 7: std::swap(row, rows[(&row - rows.data() + 1) % rows.size()]); break;
      default:  // a record past the end of the file
        const std::uint64_t amount = static_cast<std::uint8_t>(by);
        rows.push_back({row.name + "x", 1 + amount % 64,
                        rows.back().offset + rows.back().length + 1 + amount, row.line_bases,
                        row.line_width});
        break;
    }
  }
}

struct Paths {
  fs::path dir = loomwise::fuzz::scratch();
  fs::path fasta = dir / "source.fa";
  fs::path fai = dir / "source.fa.fai";
  fs::path gzi = dir / "source.fa.gzi";
  fs::path gfa = dir / "graph.gfa";
  fs::path temp = dir / "tmp";
};

std::vector<std::string> audit(const Paths& paths, loomwise::AuditScope scope,
                               std::uint64_t threads, loomwise::EngineResponse* response) {
  loomwise::AuditRequest request;
  loomwise::SourceSpec source;
  source.path = paths.fasta;
  request.sources = {source};
  request.gfa = paths.gfa;
  request.statistics = loomwise::StatisticsLevel::comprehensive;
  request.threads = threads;
  request.memory_bytes = 1 << 20;
  request.alignment_max_cells = 1 << 20;
  request.temp_dir = paths.temp;
  request.scope = scope;
  *response = loomwise::run_engine(request, {});
  std::vector<std::string> lines = loomwise::test::describe_verdict(*response);
  if (!loomwise::fuzz::entries(paths.temp).empty()) fail("the engine left files behind", lines);
  return lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Parts parts = split(std::string_view(reinterpret_cast<const char*>(data), size));
  static const Paths paths;
  fs::create_directories(paths.temp);
  std::error_code ec;
  fs::remove(paths.fai, ec);
  fs::remove(paths.gzi, ec);
  const bool bgzf = (parts.flags & 1) != 0;
  const std::uint64_t threads = (parts.flags & 8) != 0 ? 2 : 1;
  loomwise::fuzz::write_plain(paths.gfa, graph_of(parts.fasta));
  if (bgzf) {
    if (!loomwise::test::write_bgzf_file(paths.fasta, std::string(parts.fasta),
                                         7u * (parts.flags >> 4), true)) {
      fail("cannot write BGZF");
    }
  } else {
    loomwise::fuzz::write_plain(paths.fasta, parts.fasta);
  }
  // The verdicts without an index (the .gzi alone is no index).
  const loomwise::AuditScope scopes[] = {loomwise::AuditScope::graph,
                                         loomwise::AuditScope::sources};
  std::vector<std::string> unindexed[2];
  loomwise::EngineResponse response;
  // Under the scope graph an index spares the audit the bases of the records the graph leaves
  // out, and so their bad bases too (the graph embeds no record with bad bases): no verdict to
  // compare then.
  bool unembedded_bad_bases = false;
  for (int s = 0; s < 2; ++s) {
    unindexed[s] = audit(paths, scopes[s], threads, &response);
    for (const loomwise::Diagnostic& d : response.diagnostics) {
      if (s == 0 && d.code == "INVALID_SOURCE_NUCLEOTIDE") unembedded_bad_bases = true;
    }
  }

  if ((parts.flags & 4) != 0) {
    loomwise::fuzz::write_plain(paths.fai, parts.index);
  } else {
    // htslib's own index of the file, when it makes one, edited as the input says.
    if (!loomwise::test::build_faidx(paths.fasta)) return 0;
    std::vector<FaiRow> rows = loomwise::test::parse_fai_text(loomwise::test::read_file(paths.fai));
    apply_edits(rows, parts.index);
    loomwise::fuzz::write_plain(paths.fai, loomwise::test::fai_text(rows));
  }
  if (bgzf && (parts.flags & 2) != 0) loomwise::fuzz::write_plain(paths.gzi, parts.gzi);
  // No older than the file, so that the index is taken at its word.
  const auto newer = fs::last_write_time(paths.fasta) + std::chrono::seconds(2);
  fs::last_write_time(paths.fai, newer);
  if (fs::exists(paths.gzi)) fs::last_write_time(paths.gzi, newer);
  for (int s = unembedded_bad_bases ? 1 : 0; s < 2; ++s) {
    const std::vector<std::string> lines = audit(paths, scopes[s], threads, &response);
    const std::string why = loomwise::test::judge_indexed(unindexed[s], response, true);
    if (!why.empty()) {
      fail(std::string("scope ") + (s == 0 ? "graph" : "sources") + ": " + why, unindexed[s],
           lines);
    }
  }
  return 0;
}
