#include "io/fasta.hpp"

#include <cstdint>
#include <stdexcept>

#include "io/line_reader.hpp"

namespace loomwise {
namespace {

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void stream_fasta(const std::filesystem::path& path, const FastaRecordCallback& on_record,
                  const std::function<void()>& poll) {
  LineReader reader(path);
  std::string line;
  std::string name;
  std::string sequence;
  bool open = false;
  std::uint64_t lines = 0;
  while (reader.read(line)) {
    if (poll && ++lines % kPollLines == 0) poll();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '>') {
      if (open) {
        on_record(name, sequence);
        sequence.clear();
      }
      std::size_t begin = 1;
      while (begin < line.size() && is_space(line[begin])) ++begin;
      std::size_t end = begin;
      while (end < line.size() && !is_space(line[end])) ++end;
      if (end == begin) throw std::runtime_error("invalid FASTA header");
      name.assign(line, begin, end - begin);
      open = true;
      continue;
    }
    if (!open) throw std::runtime_error("sequence precedes first FASTA header");
    sequence.append(line);
  }
  if (!open) throw std::runtime_error("empty FASTA");
  on_record(name, sequence);
  if (poll) poll();
}

}  // namespace loomwise
