// The graph reader on arbitrary bytes: read as they are, on one thread and on several (the lines
// read ahead), and (unless they already look compressed) gzip-compressed and BGZF-compressed,
// which must read exactly like the plain copy, the BGZF copy on several threads too. Bytes that start as gzip (damaged BGZF among them) read
// on several threads exactly as on one. Every read leaves its temporary directory empty.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "io/gfa_reader.hpp"

namespace {
namespace fs = std::filesystem;
using loomwise::fuzz::fail;

// Source lengths under which the walk ranges of the seeds are checked.
const std::map<std::string, std::uint64_t>& lengths() {
  static const std::map<std::string, std::uint64_t> table = {
      {"a", 8}, {"s#1#c", 10}, {"s#0#c", 5}, {"r#0#c", 5}, {"b#1#x", 4}};
  return table;
}

std::vector<std::string> read_once(const fs::path& gfa, const fs::path& temp,
                                   std::uint64_t threads = 1) {
  std::vector<std::string> lines;
  try {
    loomwise::GraphReadOptions options;
    options.threads = threads;
    lines = loomwise::fuzz::describe_graph(loomwise::read_graph(gfa, lengths(), temp, {}, options));
  } catch (const std::bad_alloc&) {
    lines.push_back("bad_alloc");
  } catch (const std::exception& e) {
    lines.push_back(std::string("error ") + e.what());
  }
  if (!loomwise::fuzz::entries(temp).empty()) fail("the graph reader left files behind");
  return lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path dir = loomwise::fuzz::scratch();
  const fs::path gfa = dir / "graph.gfa";
  const fs::path temp = dir / "tmp";
  fs::create_directories(temp);

  loomwise::fuzz::write_plain(gfa, bytes);
  const std::vector<std::string> plain = read_once(gfa, temp);
  loomwise::fuzz::expect_same("graph", plain, read_once(gfa, temp, 3));
  if (loomwise::fuzz::compare_gzip(bytes)) {
    loomwise::fuzz::write_gzip(gfa, bytes);
    loomwise::fuzz::expect_same("graph", plain, read_once(gfa, temp));
    loomwise::fuzz::write_bgzf(gfa, bytes, 1 + bytes.size() % 61);
    loomwise::fuzz::expect_same("graph", plain, read_once(gfa, temp, 3));
  } else if (bytes.substr(0, 2) == "\x1f\x8b") {
    loomwise::fuzz::expect_same("graph", plain, read_once(gfa, temp, 3));
  }
  fs::remove(gfa);
  return 0;
}
