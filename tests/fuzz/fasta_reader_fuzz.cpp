// The FASTA reader and the source index on arbitrary bytes, plain and gzip-compressed: both
// copies give the same records and diagnostics, and the index agrees with the records streamed.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "io/fasta.hpp"
#include "io/source_index.hpp"
#include "test_support.hpp"

namespace {
namespace fs = std::filesystem;
using loomwise::fuzz::fail;

// Turns one read of the file into text lines that two reads can be compared by: the records as
// they stream, how the stream ended, then the lengths and diagnostics of a separate index run over
// the same file.
std::vector<std::string> read_once(const fs::path& fasta) {
  std::vector<std::string> lines;
  // Streamed records: identifier rule pansn, first occurrence wins, as the index keeps them.
  std::map<std::string, std::uint64_t> streamed;
  // The poll counts end up in the last line, so the plain and the gzip copy must also call back
  // equally often.
  std::uint64_t polls = 0;
  try {
    loomwise::stream_fasta(
        fasta,
        [&](const std::string& name, const std::string& sequence) {
          lines.push_back("record " + name + " " + std::to_string(sequence.size()));
          streamed.emplace("s#1#" + name, sequence.size());
        },
        [&] { ++polls; });
    lines.push_back("end");
  } catch (const std::bad_alloc&) {
    // A failed read is a result to compare, not a finding. Records delivered before the failure
    // stay in the lines and in the streamed map.
    lines.push_back("bad_alloc");
  } catch (const std::exception& e) {
    lines.push_back(std::string("error ") + e.what());
  }

  loomwise::SourceSpec source_spec;
  source_spec.path = fasta;
  source_spec.mode = loomwise::SourceMode::pansn;
  source_spec.sample = "s";
  source_spec.haplotype = "1";
  std::uint64_t index_polls = 0;
  // This call stands outside the try block, so an exception from it ends the run, where one from
  // the stream is only noted down.
  const loomwise::SourceIndex index = loomwise::index_sources({source_spec}, [&] { ++index_polls; });
  if (index.compressions.size() != 1) fail("index without one compression entry");
  // Holds after a failed stream too: if two records arrived before the error, the index must hold
  // just those two.
  if (index.lengths != streamed) fail("the index and the streamed records disagree");
  for (const auto& [id, length] : index.lengths) {
    lines.push_back("length " + id + " " + std::to_string(length));
  }
  for (const loomwise::Diagnostic& d : index.diagnostics) {
    lines.push_back("diagnostic " + loomwise::test::describe(d, true));
  }
  lines.push_back("polls " + std::to_string(polls) + " " + std::to_string(index_polls));
  return lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path fasta = loomwise::fuzz::scratch() / "source.fa";
  loomwise::fuzz::write_plain(fasta, bytes);
  const std::vector<std::string> plain = read_once(fasta);
  if (loomwise::fuzz::compare_gzip(bytes)) {
    // The gzip copy takes the same path, so a message that names the file reads alike for both.
    loomwise::fuzz::write_gzip(fasta, bytes);
    loomwise::fuzz::expect_same("source", plain, read_once(fasta));
  }
  fs::remove(fasta);
  return 0;
}
