// Writes a synthetic pangenome graph and the assemblies it embeds, for the reader and audit
// benchmarks. The graph is a chain of sites over numeric segments 1..N: a shared segment, then
// a bubble of two alleles, then the next shared segment, and so on. Every haplotype walks the
// chain, picks one allele per bubble (sometimes none: a deletion) and reads some alleles in
// reverse. Its spelled sequence is written as one FASTA record, so every traversal matches its
// source exactly.
//
//   graph_gen_tool --out DIR [--name synthetic] [--segments 1000000] [--haplotypes 20]
//                  [--min-length 1] [--max-length 200] [--seed 1] [--walks] [--gzip]
//                  [--level 6] [--fasta-width 60] [--paths-first] [--no-links]
//                  [--split-fasta] [--no-fasta] [--divergences K] [--differences N]
//
// Output: DIR/NAME.gfa (or .gfa.gz), DIR/NAME.fa (or .fa.gz) with records named by the
// traversal identifiers (naming mode "none"), or with --split-fasta one file per haplotype,
// DIR/NAME.sampleK.fa, whose record is named "chr1" (naming mode "pansn", sample sampleK,
// haplotype 1). With --gzip the files are gzip-compressed (level --level). Prints the files
// and their sizes. --no-fasta writes the graph alone. --divergences K makes the sources of the
// first K haplotypes differ from their traversals: even ones by one substitution, odd ones by
// an insertion of three bases (never a deletion, so walk ranges stay inside their sources).
// --differences N (P paths only: their sources change length) gives each of those sources N
// differences instead, at least 200 bases apart: one 10 kb stretch the graph lacks, one 5 kb
// stretch only the graph has, one 2 kb stretch inverted, and substitutions and indels of 1 to
// 50 bases.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::string out;
  std::string name = "synthetic";
  std::uint64_t segments = 1000000;
  int haplotypes = 20;
  std::uint32_t min_length = 1;
  std::uint32_t max_length = 200;
  std::uint64_t seed = 1;
  bool walks = false;
  bool gzip = false;
  int level = 6;
  std::size_t fasta_width = 60;
  bool paths_first = false;
  bool links = true;
  bool split_fasta = false;
  bool fasta = true;
  int divergences = 0;
  int differences = 0;
};

// Buffered output to a plain or gzip file.
class Output {
 public:
  Output(const std::string& path, bool gzip, int level) : path_(path) {
    if (gzip) {
      const std::string mode = "wb" + std::to_string(level);
      gz_ = gzopen(path.c_str(), mode.c_str());
      if (gz_ == nullptr) throw std::runtime_error("cannot create " + path);
      gzbuffer(gz_, 1 << 20);
    } else {
      file_ = std::fopen(path.c_str(), "wb");
      if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
    }
    buffer_.reserve(kBuffer);
  }
  ~Output() {
    try {
      close();
    } catch (...) {
    }
  }
  void put(std::string_view text) {
    if (buffer_.size() + text.size() > kBuffer) drain();
    if (text.size() > kBuffer) {
      write(text.data(), text.size());
    } else {
      buffer_.append(text);
    }
  }
  void put(char c) { put(std::string_view(&c, 1)); }
  void close() {
    drain();
    if (gz_ != nullptr && gzclose(gz_) != Z_OK) throw std::runtime_error("gzclose " + path_);
    if (file_ != nullptr && std::fclose(file_) != 0) throw std::runtime_error("fclose " + path_);
    gz_ = nullptr;
    file_ = nullptr;
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 22;
  void drain() {
    write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void write(const char* data, std::size_t size) {
    while (size > 0) {
      const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
      if (gz_ != nullptr) {
        if (gzwrite(gz_, data, chunk) != static_cast<int>(chunk))
          throw std::runtime_error("gzwrite");
      } else if (std::fwrite(data, 1, chunk, file_) != chunk) {
        throw std::runtime_error("fwrite " + path_);
      }
      data += chunk;
      size -= chunk;
    }
  }
  std::string path_;
  gzFile gz_ = nullptr;
  std::FILE* file_ = nullptr;
  std::string buffer_;
};

char complement(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return 'A';
  }
}

// Site i (0-based) is the shared segment 3i+1 followed by the bubble of alleles 3i+2 and 3i+3.
struct Step {
  std::uint64_t segment;
  bool reverse;
};

std::uint64_t parse_number(const char* text, const char* option) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') throw std::runtime_error(std::string("bad value for ") + option);
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--out")
      o.out = value();
    else if (arg == "--name")
      o.name = value();
    else if (arg == "--segments")
      o.segments = parse_number(value(), "--segments");
    else if (arg == "--haplotypes")
      o.haplotypes = static_cast<int>(parse_number(value(), "--haplotypes"));
    else if (arg == "--min-length")
      o.min_length = static_cast<std::uint32_t>(parse_number(value(), "--min-length"));
    else if (arg == "--max-length")
      o.max_length = static_cast<std::uint32_t>(parse_number(value(), "--max-length"));
    else if (arg == "--seed")
      o.seed = parse_number(value(), "--seed");
    else if (arg == "--level")
      o.level = static_cast<int>(parse_number(value(), "--level"));
    else if (arg == "--fasta-width")
      o.fasta_width = parse_number(value(), "--fasta-width");
    else if (arg == "--walks")
      o.walks = true;
    else if (arg == "--gzip")
      o.gzip = true;
    else if (arg == "--paths-first")
      o.paths_first = true;
    else if (arg == "--no-links")
      o.links = false;
    else if (arg == "--split-fasta")
      o.split_fasta = true;
    else if (arg == "--no-fasta")
      o.fasta = false;
    else if (arg == "--divergences")
      o.divergences = static_cast<int>(parse_number(value(), "--divergences"));
    else if (arg == "--differences")
      o.differences = static_cast<int>(parse_number(value(), "--differences"));
    else
      throw std::runtime_error("unknown option " + arg);
  }
  if (o.out.empty()) throw std::runtime_error("--out DIR is required");
  if (o.segments < 3) throw std::runtime_error("--segments must be at least 3");
  if (o.differences > 0 && o.walks) throw std::runtime_error("--differences needs paths");
  if (o.min_length < 1 || o.max_length < o.min_length) throw std::runtime_error("bad lengths");
  return o;
}

long long file_size(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  const long long size = std::ftell(f);
  std::fclose(f);
  return size;
}

// The source of a haplotype with `count` planted differences (see --differences).
void plant_differences(std::string& source, int count, std::mt19937_64& rng) {
  static const char kBases[] = "ACGT";
  auto random_bases = [&](std::size_t n) {
    std::string out(n, 'A');
    for (char& c : out) c = kBases[rng() & 3];
    return out;
  };
  const std::size_t spacing = source.size() / (static_cast<std::size_t>(count) + 1);
  if (spacing < 5200) throw std::runtime_error("haplotype too short for --differences");
  // From the last site to the first, so that each edit leaves the earlier positions in place.
  for (int k = count; k-- > 0;) {
    const std::size_t at = spacing * static_cast<std::size_t>(k + 1) + rng() % 100;
    const std::uint64_t kind = rng() % 10;
    if (k == 1) {
      source.insert(at, random_bases(10'000));  // only the source has it: a deletion
    } else if (k == 2) {
      source.erase(at, 5000);  // only the graph has it: an insertion
    } else if (k == 3) {
      std::string stretch = source.substr(at, 2000);
      std::reverse(stretch.begin(), stretch.end());
      for (char& c : stretch) c = complement(c);
      source.replace(at, 2000, stretch);
    } else if (kind < 6) {
      source[at] = source[at] == 'A' ? 'C' : 'A';
    } else if (kind < 8) {
      source.insert(at, random_bases(1 + rng() % 50));
    } else {
      source.erase(at, 1 + rng() % 50);
    }
  }
}

void run(const Options& o) {
  std::mt19937_64 rng(o.seed);
  const std::uint64_t sites = o.segments / 3;
  const std::uint64_t segment_count = sites * 3;

  // Segment sequences, back to back.
  std::vector<std::uint64_t> start(segment_count + 2, 0);
  std::string bases;
  {
    std::uniform_int_distribution<std::uint32_t> length(o.min_length, o.max_length);
    static const char kBases[] = "ACGT";
    for (std::uint64_t s = 1; s <= segment_count; ++s) {
      start[s] = bases.size();
      const std::uint32_t n = length(rng);
      for (std::uint32_t k = 0; k < n; k += 32) {
        std::uint64_t bits = rng();
        for (std::uint32_t j = k; j < n && j < k + 32; ++j, bits >>= 2) bases += kBases[bits & 3];
      }
    }
    start[segment_count + 1] = bases.size();
  }
  auto sequence = [&](std::uint64_t s) {
    return std::string_view(bases).substr(start[s], start[s + 1] - start[s]);
  };

  // Per bubble: whether its second allele is read in reverse by every haplotype that takes it.
  std::vector<bool> inverted(sites);
  for (std::uint64_t i = 0; i < sites; ++i) inverted[i] = rng() % 10 == 0;

  const std::string ext = o.gzip ? ".gz" : "";
  const std::string gfa_path = o.out + "/" + o.name + ".gfa" + ext;
  const std::string fasta_path = o.out + "/" + o.name + ".fa" + ext;
  Output gfa(gfa_path, o.gzip, o.level);
  std::vector<std::string> fasta_paths;
  Output* fasta = nullptr;
  std::unique_ptr<Output> shared_fasta;
  if (o.fasta && !o.split_fasta) {
    shared_fasta = std::make_unique<Output>(fasta_path, o.gzip, o.level);
    fasta = shared_fasta.get();
    fasta_paths.push_back(fasta_path);
  }

  gfa.put("H\tVN:Z:1.1\n");
  auto write_segments = [&] {
    std::string line;
    for (std::uint64_t s = 1; s <= segment_count; ++s) {
      line = "S\t" + std::to_string(s) + "\t";
      line.append(sequence(s));
      line += '\n';
      gfa.put(line);
    }
    if (!o.links) return;
    for (std::uint64_t i = 0; i < sites; ++i) {
      const std::string shared = std::to_string(3 * i + 1);
      const std::string a = std::to_string(3 * i + 2);
      const std::string b = std::to_string(3 * i + 3);
      const char* b_sign = inverted[i] ? "-" : "+";
      gfa.put("L\t" + shared + "\t+\t" + a + "\t+\t0M\n");
      gfa.put("L\t" + shared + "\t+\t" + b + "\t" + b_sign + "\t0M\n");
      if (i + 1 < sites) {
        const std::string next = std::to_string(3 * i + 4);
        gfa.put("L\t" + a + "\t+\t" + next + "\t+\t0M\n");
        gfa.put("L\t" + b + "\t" + b_sign + "\t" + next + "\t+\t0M\n");
        gfa.put("L\t" + shared + "\t+\t" + next + "\t+\t0M\n");
      }
    }
  };

  auto write_traversals = [&] {
    std::vector<Step> steps;
    std::string spelled;
    std::string text;
    std::string revcomp;
    for (int h = 0; h < o.haplotypes; ++h) {
      std::mt19937_64 hap_rng(o.seed * 1000003 + static_cast<std::uint64_t>(h));
      steps.clear();
      for (std::uint64_t i = 0; i < sites; ++i) {
        steps.push_back({3 * i + 1, false});
        const std::uint64_t roll = hap_rng() % 100;
        if (roll < 5) continue;  // deletion: neither allele
        if (roll < 55) {
          steps.push_back({3 * i + 2, false});
        } else {
          steps.push_back({3 * i + 3, inverted[i]});
        }
      }
      spelled.clear();
      for (const Step& step : steps) {
        const std::string_view seq = sequence(step.segment);
        if (!step.reverse) {
          spelled.append(seq);
        } else {
          revcomp.assign(seq.rbegin(), seq.rend());
          for (char& c : revcomp) c = complement(c);
          spelled += revcomp;
        }
      }
      const std::string sample = "sample" + std::to_string(h + 1);
      text.clear();
      if (o.walks) {
        text = "W\t" + sample + "\t1\tchr1\t0\t" + std::to_string(spelled.size()) + "\t";
        for (const Step& step : steps) {
          text += step.reverse ? '<' : '>';
          text += std::to_string(step.segment);
        }
      } else {
        text = "P\t" + sample + "#1#chr1\t";
        for (const Step& step : steps) {
          text += std::to_string(step.segment);
          text += step.reverse ? "-," : "+,";
        }
        text.back() = '\t';
        text += '*';
      }
      text += '\n';
      gfa.put(text);

      if (!o.fasta) continue;
      if (h < o.divergences && o.differences > 0) {
        plant_differences(spelled, o.differences, hap_rng);
      } else if (h < o.divergences && !spelled.empty()) {
        const std::size_t at = static_cast<std::size_t>(hap_rng() % spelled.size());
        if (h % 2 == 0) {
          spelled[at] = spelled[at] == 'A' ? 'C' : 'A';
        } else {
          spelled.insert(at, "GAT");
        }
      }
      std::unique_ptr<Output> own;
      Output* out = fasta;
      if (o.split_fasta) {
        const std::string path = o.out + "/" + o.name + "." + sample + ".fa" + ext;
        own = std::make_unique<Output>(path, o.gzip, o.level);
        out = own.get();
        fasta_paths.push_back(path);
        out->put(">chr1\n");
      } else {
        out->put(">" + sample + "#1#chr1 synthetic haplotype\n");
      }
      const std::size_t width = o.fasta_width == 0 ? spelled.size() : o.fasta_width;
      for (std::size_t at = 0; at < spelled.size(); at += width) {
        out->put(std::string_view(spelled).substr(at, width));
        out->put('\n');
      }
      if (own) own->close();
    }
  };

  if (o.paths_first) {
    write_traversals();
    write_segments();
  } else {
    write_segments();
    write_traversals();
  }
  gfa.close();
  if (shared_fasta) shared_fasta->close();
  std::printf("%s\t%lld bytes\t%llu segments\t%d %s\n", gfa_path.c_str(), file_size(gfa_path),
              static_cast<unsigned long long>(segment_count), o.haplotypes,
              o.walks ? "walks" : "paths");
  for (const std::string& path : fasta_paths) {
    std::printf("%s\t%lld bytes\n", path.c_str(), file_size(path));
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "graph_gen_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
