// Inputs the fuzz harnesses (tests/fuzz) found, replayed through the ordinary suite: each reads
// the same from a plain file and from its gzip copy, and as the table says.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "io/gfa_reader.hpp"
#include "io/line_reader.hpp"
#include "io/source_index.hpp"
#include "step_support.hpp"
#include "test_support.hpp"

namespace loomwise {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

Texts read_source(const fs::path& path) {
  SourceSpec source_spec;
  source_spec.path = path;
  const SourceIndex index = index_sources({source_spec}, {});
  Texts out;
  for (const auto& [id, length] : index.lengths) out.push_back(id + " " + std::to_string(length));
  for (const Diagnostic& d : index.diagnostics) out.push_back(test::describe(d));
  return out;
}

Texts read_gfa(const fs::path& path, const fs::path& temp) {
  Texts out;
  try {
    const GraphReadResult r = read_graph(path, {{"s#1#c", 10}}, temp, {});
    out.push_back("segments " + std::to_string(r.graph.segments.size()));
    for (const auto& [id, records] : r.graph.traversals) {
      for (const TraversalRecord& t : records)
        out.push_back(id + " " + test::step_text(r.graph, t));
    }
    for (const Diagnostic& d : r.diagnostics) out.push_back(test::describe(d));
  } catch (const std::exception& e) {
    out.push_back(std::string("error ") + e.what());
  }
  return out;
}

enum class Reader { source, gfa };

struct Case {
  const char* name;
  Reader reader;
  std::string bytes;
  Texts expected;
};

// A NUL byte past the start of a file is data like any other (one at its start makes it no text
// file): the plain and gzip copies of an input give the same result.
TEST(FuzzFindings, PlainAndGzipCopiesReadAlike) {
  using namespace std::string_literals;
  // Text enough that a NUL after it is past where a file is checked for being text.
  const std::string source_start = ">a\n" + std::string(kTextCheckBytes, 'A') + "\n";
  const std::string gfa_start = "#" + std::string(kTextCheckBytes, ' ') + "\n";
  const std::string a_length = "a " + std::to_string(kTextCheckBytes);
  const Case cases[] = {
      {"NUL inside a sequence line",
       Reader::source,
       source_start + ">x\nACGT\0TTTT\nACGT\n"s,
       {a_length, "x 13",
        "source|INVALID_SOURCE_NUCLEOTIDE|invalid source nucleotide|id=x|pos=5|sym='\0'"s}},
      {"NUL inside a header",
       Reader::source,
       source_start + ">x\0y z\nAC\n"s,
       {a_length, "x\0y 2"s}},
      {"NUL inside a segment line",
       Reader::gfa,
       gfa_start + "S\t1\tAC\0GT\nP\tp\t1+\t*\n"s,
       {"segments 0", "p 1+", "gfa|INVALID_NUCLEOTIDE|invalid segment nucleotide|line=2|sym='\0'"s,
        "gfa|UNRESOLVED_SEGMENT|traversal references an unknown segment|id=p|segment=1"}},
      {"NUL at the start of a source",
       Reader::source,
       ">x\0y z\nAC\n"s,
       {"source|FASTA_READ|not a text file"}},
      {"NUL at the start of a graph",
       Reader::gfa,
       "S\t1\tAC\0GT\nP\tp\t1+\t*\n"s,
       {"error not a text file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const fs::path input = dir / "input";
    const fs::path temp = dir / "tmp";
    fs::create_directory(temp);
    auto read = [&] {
      return c.reader == Reader::source ? read_source(input) : read_gfa(input, temp);
    };
    test::write_file(input, c.bytes);
    const Texts plain = read();
    EXPECT_EQ(plain, c.expected);
    test::write_gzip(input, c.bytes);
    EXPECT_EQ(read(), plain);
    EXPECT_TRUE(test::nothing_left(temp));
  }
}

}  // namespace
}  // namespace loomwise
