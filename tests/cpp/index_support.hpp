// Sources with faidx indexes written as htslib writes them, edited into stale or wrong ones,
// and the rule an indexed audit is held to: the result of the same source without its index,
// or a result that names the index as stale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/response.hpp"

namespace loomwise::test {

// Writes `text` as BGZF in blocks of at most `block` bytes (the whole text in one for 0), and
// with `gzi` its block index beside it as FILE.gzi, as `bgzip -i` does. False when htslib fails.
bool write_bgzf_file(const std::filesystem::path& path, const std::string& text, std::size_t block,
                     bool gzi);

// Indexes the file with htslib's own builder, as `samtools faidx` does (FILE.fai, and FILE.gzi
// for BGZF). False when htslib refuses the file.
bool build_faidx(const std::filesystem::path& path);

// One line of a .fai file as text fields, so that an edit can make any of them wrong.
struct FaiRow {
  std::string name;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  std::uint64_t line_bases = 0;
  std::uint64_t line_width = 0;
};
std::vector<FaiRow> parse_fai_text(const std::string& text);
std::string fai_text(const std::vector<FaiRow>& rows);

// Every fact of a response that an index must not change, one line each: whether there is a
// result, every diagnostic in order (code, message, file name, identifier, position, symbol,
// details), the compressions seen, every outcome and count (test::describe_whole) and the records
// not in the graph with their lengths. How the sources were read is left out.
std::vector<std::string> describe_verdict(const EngineResponse& response);

// Whether the response is a result that names the index as stale: no result, and only
// diagnostics "STALE_SOURCE_INDEX" of category source.
bool names_stale_index(const EngineResponse& response);

// Empty when `indexed` may stand beside `unindexed` (the same verdict, or, when `stale_allowed`,
// no verdict and the index named as stale, beside which only problems that `unindexed` has
// too); otherwise what differs, for a failure message.
std::string judge_indexed(const std::vector<std::string>& unindexed, const EngineResponse& indexed,
                          bool stale_allowed);

}  // namespace loomwise::test
