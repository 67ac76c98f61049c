/*
 * Turns one fuzz input into files of several encodings, and what was read from them into lines of
 * text that can be compared. A harness writes the plain form and describes the outcome, then
 * writes a compressed form and describes that; the two lists must be equal, order included.
 * Harnesses keep their files in one directory per process, made on first request and removed by an
 * exit handler. A broken expectation ends in abort, which runs no exit handlers, so the directory
 * then stays.
 */
#include "fuzz_support.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "audit_support.hpp"
#include "step_support.hpp"
#include "test_support.hpp"

namespace loomwise::fuzz {
namespace fs = std::filesystem;

namespace {
fs::path make_scratch() {
  // mkdtemp replaces the six trailing X characters in place, so it needs a writable string, and
  // that same string then holds the name of the directory it made.
  std::string pattern = (fs::temp_directory_path() / "loomwise-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return fs::path(pattern);
}

void remove_scratch() {
  std::error_code ec;
  // Calling scratch() here is sound because this handler is registered only once the directory
  // exists, and it runs after the static has been set.
  fs::remove_all(scratch(), ec);
}
}  // namespace

const fs::path& scratch() {
  // Never destroyed, so that the exit handler still finds it.
  static const fs::path* const dir = [] {
    const fs::path* made = new fs::path(make_scratch());
    std::atexit(remove_scratch);
    return made;
  }();
  return *dir;
}

void write_plain(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush pushes buffered bytes to the file before the check, so a write that fails late is
  // noticed here and not mistaken for a difference between copies.
  if (!out.flush()) fail("cannot write " + path.string());
}

void write_gzip(const fs::path& path, std::string_view bytes) {
  // compressBound allows for zlib's own wrapper; the extra bytes leave room for the larger gzip
  // header and trailer.
  std::string packed(compressBound(bytes.size()) + 64, '\0');
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fail("deflateInit2 failed");
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  const int rc = deflate(&z, Z_FINISH);
  // The size is taken and the stream freed before rc is checked, so both outcomes pass through the
  // same clean-up.
  packed.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) fail("deflate failed");
  write_plain(path, packed);
}

// member must be greater than 0, or the loop over the text would not advance. It must also be
// small enough that a whole compressed member, less one, fits the 16-bit size field.
void write_bgzf(const fs::path& path, std::string_view bytes, std::size_t member) {
  std::string out;
  const auto put = [&out](std::uint32_t value, int size) {
    // Bytes go out lowest first, as gzip requires, whatever the byte order of the machine: 27 in
    // two bytes becomes 1B 00.
    for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const auto add_member = [&](std::string_view text) {
    std::string body(compressBound(text.size()) + 16, '\0');
    z_stream z{};
    // Negative window bits ask for a raw deflate stream, since the header and trailer are written
    // by hand around it.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      fail("deflateInit2 failed");
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(body.data());
    z.avail_out = static_cast<uInt>(body.size());
    const int rc = deflate(&z, Z_FINISH);
    body.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) fail("deflate failed");
    // The header with its BC subfield (the member's size less one), the body, the trailer.
    out += std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
    // The 18 counts the 16 header bytes above plus these two, and the 8 is the checksum and length
    // that follow. An empty text deflates to 2 bytes, so the field holds 18 + 2 + 8 - 1 = 27 for a
    // member of 28 bytes.
    put(static_cast<std::uint32_t>(18 + body.size() + 8 - 1), 2);
    out += body;
    // Both trailer fields describe the uncompressed text, not the body: its CRC-32, then its
    // length.
    put(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))),
        4);
    put(static_cast<std::uint32_t>(text.size()), 4);
  };
  // With ten bytes and member 4 this writes texts of 4, 4 and 2 bytes before the empty end member;
  // empty input gets the end member alone.
  for (std::size_t at = 0; at < bytes.size(); at += member) add_member(bytes.substr(at, member));
  add_member({});
  write_plain(path, out);
}

bool starts_compressed(std::string_view bytes) {
  // Explicit lengths keep the NUL inside the xz magic. That literal is split after \xfd because
  // the 7 would otherwise be read as another hex digit of the escape.
  static const std::string_view magics[] = {std::string_view("\x1f\x8b", 2),
                                            std::string_view("\xfd"
                                                             "7zXZ\0",
                                                             6),
                                            std::string_view("BZh", 3),
                                            std::string_view("\x28\xb5\x2f\xfd", 4),
                                            std::string_view("\x04\x22\x4D\x18", 4),
                                            std::string_view("\x02\x21\x4C\x18", 4)};
  for (std::string_view m : magics) {
    // substr shortens itself to what is there, so an input shorter than a magic simply compares
    // unequal.
    if (bytes.substr(0, m.size()) == m) return true;
  }
  return false;
}

bool compare_gzip(std::string_view bytes) {
  // The environment is read once per process, so a later change of the variable has no effect.
  static const bool skip_nul = [] {
    const char* value = std::getenv("LOOMWISE_FUZZ_SKIP_GZIP_NUL");
    return value != nullptr && std::string_view(value) == "1";
  }();
  if (starts_compressed(bytes)) return false;
  return !(skip_nul && bytes.find('\0') != std::string_view::npos);
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list, just as an empty one does, so the
  // caller must make sure it exists.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  return names;
}

std::vector<std::string> describe_response(const EngineResponse& response) {
  std::vector<std::string> lines;
  for (const Diagnostic& d : response.diagnostics) {
    lines.push_back("diagnostic " + test::describe(d, true));
  }
  if (response.native_provenance) {
    const NativeProvenance& p = *response.native_provenance;
    // Only the number of FASTA compressions is written, not their values.
    lines.push_back("provenance " + p.gfa_version + " P=" + std::to_string(p.path_records) +
                    " W=" + std::to_string(p.walk_records) +
                    " blunt=" + std::to_string(p.unspecified_overlaps_as_blunt) +
                    " sources=" + std::to_string(p.fasta_compressions.size()));
  }
  if (response.result) {
    for (std::string& line : test::describe_whole(*response.result)) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::vector<std::string> describe_graph(const GraphReadResult& result) {
  std::vector<std::string> lines;
  for (const Diagnostic& d : result.diagnostics) {
    lines.push_back("diagnostic " + test::describe(d, true));
  }
  const Graph& g = result.graph;
  lines.push_back("graph " + g.gfa_version + " P=" + std::to_string(g.path_records) +
                  " W=" + std::to_string(g.walk_records) +
                  " blunt=" + std::to_string(g.unspecified_overlaps_as_blunt) +
                  " segments=" + std::to_string(g.segments.size()) +
                  " identifiers=" + std::to_string(g.identifiers.size()));
  // Each stored record gets its own line, and records under one identifier keep their stored
  // order, so a reordering shows up as a difference.
  for (const auto& [id, records] : g.traversals) {
    for (const TraversalRecord& r : records) {
      std::string line = "traversal " + id + " " + record_type_name(r.record_type);
      // A bound that is not set prints as NA, which keeps it apart from a real 0: a record from 0
      // to 5 gives range=0-5, one without bounds range=NA-NA.
      line += " range=" + (r.start ? std::to_string(*r.start) : "NA") + "-" +
              (r.end ? std::to_string(*r.end) : "NA");
      // The steps are read back through the spool, so the comparison covers the stored text and
      // not just the record counts.
      line += " steps=" + (g.step_spool ? test::step_text(g, r) : "<no spool>");
      lines.push_back(line);
    }
  }
  return lines;
}

void fail(const std::string& what, const std::vector<std::string>& first,
          const std::vector<std::string>& second) {
  std::fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
  // With both lists empty only the message is printed; a single list appears under "first" with
  // nothing under "second".
  if (!first.empty() || !second.empty()) {
    std::fprintf(stderr, "--- first\n");
    for (const std::string& l : first) std::fprintf(stderr, "  %s\n", l.c_str());
    std::fprintf(stderr, "--- second\n");
    for (const std::string& l : second) std::fprintf(stderr, "  %s\n", l.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

void expect_same(const std::string& what, const std::vector<std::string>& plain,
                 const std::vector<std::string>& gzip) {
  // The message has one fixed wording, though the graph harness also uses this check to compare
  // reads on one thread and on three.
  if (plain != gzip) fail(what + ": plain and gzip copies differ", plain, gzip);
}

}  // namespace loomwise::fuzz
