// The whole engine at the comprehensive level on a small arbitrary graph and two fixed sources
// (one plain, named as they are; one gzip, PanSN sample "s" haplotype 1). The graph is read as
// it is and gzip-compressed; both copies must give the same response, every response keeps the
// invariants of its record, and no run leaves a file in the temporary directory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "fuzz_support.hpp"

namespace {
namespace fs = std::filesystem;
using loomwise::fuzz::fail;

struct Fixed {
  fs::path dir;
  loomwise::AuditRequest request;
};

const Fixed& fixed() {
  static const Fixed f = [] {
    Fixed made;
    made.dir = loomwise::fuzz::scratch();
    loomwise::fuzz::write_plain(made.dir / "named.fa",
                                ">a\nACGTACGT\n>b\nGGCCaattNN\n>e\n\n>f\nACGTRYKM\n");
    loomwise::fuzz::write_gzip(made.dir / "pansn.fa.gz", ">c\nACGTTTACGT\n>d\nTTTT\n");
    loomwise::SourceSpec named;
    named.path = made.dir / "named.fa";
    loomwise::SourceSpec pansn;
    pansn.path = made.dir / "pansn.fa.gz";
    pansn.mode = loomwise::SourceMode::pansn;
    pansn.sample = "s";
    pansn.haplotype = "1";
    made.request.sources = {named, pansn};
    made.request.gfa = made.dir / "graph.gfa";
    made.request.statistics = loomwise::StatisticsLevel::comprehensive;
    made.request.threads = 1;
    made.request.memory_bytes = 1 << 20;
    made.request.alignment_max_cells = 1 << 16;
    made.request.temp_dir = made.dir / "tmp";
    fs::create_directories(made.request.temp_dir);
    return made;
  }();
  return f;
}

std::vector<std::string> run_once(const loomwise::AuditRequest& request) {
  const loomwise::EngineResponse response = loomwise::run_engine(request, {});
  const std::vector<std::string> lines = loomwise::fuzz::describe_response(response);
  const bool result = response.result.has_value();
  const bool provenance = response.native_provenance.has_value();
  const std::size_t diagnostics = response.diagnostics.size();
  if (result && (!provenance || diagnostics != 0)) fail("a result with diagnostics", lines);
  if (!result && provenance && diagnostics != 1) fail("a failed audit without one diagnostic", lines);
  if (!provenance && (result || diagnostics == 0)) fail("no provenance and no diagnostic", lines);
  if (result) {
    const loomwise::AuditResult& r = *response.result;
    const loomwise::StatusCounts c = r.counts();
    if (c.identical + c.divergent + c.missing_path + c.missing_source != r.outcomes.size()) {
      fail("status counts do not add up to the outcomes", lines);
    }
    if (!r.statistics) fail("no statistics at the comprehensive level", lines);
  }
  if (!loomwise::fuzz::entries(request.temp_dir).empty()) fail("the engine left files behind", lines);
  return lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Fixed& f = fixed();
  // Both readings of P names with a range in brackets, chosen by the input so that one
  // mutation switches between them.
  loomwise::AuditRequest request = f.request;
  request.path_subranges = size % 2 == 1;
  loomwise::fuzz::write_plain(request.gfa, bytes);
  const std::vector<std::string> plain = run_once(request);
  if (loomwise::fuzz::compare_gzip(bytes)) {
    loomwise::fuzz::write_gzip(request.gfa, bytes);
    loomwise::fuzz::expect_same("engine", plain, run_once(request));
  }
  fs::remove(f.request.gfa);
  return 0;
}
