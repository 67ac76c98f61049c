// Shared pieces of the fuzz harnesses: a private scratch directory that lives as long as the
// process, inputs written plain or gzip-compressed, a whole engine response as comparable text,
// and a loud stop for a broken expectation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/response.hpp"
#include "io/gfa_reader.hpp"

namespace loomwise::fuzz {

// The process's own directory under the system temporary directory, created on first use and
// removed with everything in it when the process exits normally. A harness that dies on a
// finding leaves it to tools/fuzz.sh, which runs every harness under a temporary directory of
// its own.
const std::filesystem::path& scratch();

void write_plain(const std::filesystem::path& path, std::string_view bytes);
// One gzip member holding `bytes`.
void write_gzip(const std::filesystem::path& path, std::string_view bytes);
// `bytes` as BGZF: members of `member` bytes of text each, then the empty member that marks the
// end.
void write_bgzf(const std::filesystem::path& path, std::string_view bytes, std::size_t member);

// Whether a gzip copy of `bytes` must read like the plain copy: not when the bytes start with
// the magic of a compressed format (gzip, xz, bzip2, zstd, lz4), as they are then no text that the
// gzip copy reproduces. LOOMWISE_FUZZ_SKIP_GZIP_NUL=1 in the environment also leaves out inputs
// holding a NUL byte, to fuzz past that one known difference while it stands.
bool compare_gzip(std::string_view bytes);
// True when `bytes` start with the magic of gzip, xz, bzip2, zstd or lz4.
bool starts_compressed(std::string_view bytes);

// Names of the entries directly inside `dir`.
std::vector<std::string> entries(const std::filesystem::path& dir);

// Every fact of a response that does not depend on the compression of the inputs or on timing,
// one line each.
std::vector<std::string> describe_response(const EngineResponse& response);
// The same for what the graph reader returned, with the stored step texts.
std::vector<std::string> describe_graph(const GraphReadResult& result);

// Prints what was expected, what was seen and the two descriptions, then aborts so the fuzzer
// records the input.
[[noreturn]] void fail(const std::string& what, const std::vector<std::string>& first = {},
                       const std::vector<std::string>& second = {});
void expect_same(const std::string& what, const std::vector<std::string>& plain,
                 const std::vector<std::string>& gzip);

}  // namespace loomwise::fuzz
