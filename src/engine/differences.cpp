#include "engine/differences.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/alphabet.hpp"

// WFA2's headers use FILE, uint64_t and timespec without including their headers.
#include <cstdint>
#include <cstdio>
#include <ctime>
extern "C" {
#include "wavefront/wavefront_align.h"
}

namespace loomwise {

RecordSlice record_slice(const TraversalRecord& r, std::uint64_t source_size) {
  RecordSlice slice;
  if (r.start && r.end) {
    slice.start = std::min(*r.start, source_size);
    slice.end = std::max(slice.start, std::min(*r.end, source_size));
  } else {
    slice.start = 0;
    slice.end = source_size;
    slice.open_end = r.record_type == RecordType::walk;
  }
  return slice;
}

namespace {

// Words of the graph side looked up in the source: 16 bases, two bits each.
constexpr std::uint64_t kWord = 16;
// Graph words are taken every kStride positions; a match of kWord + kStride - 1 bases always
// holds one, and extending a hit backwards finds where its match begins.
constexpr std::uint64_t kStride = 8;
// Bases that must agree after a candidate for it to count as the place the sides agree again.
constexpr std::uint64_t kVerify = 32;
// Among the cheapest candidates, the one that agrees longest wins (up to this many bases): in a
// run of one base, a substitution and a deletion both agree for the run's length.
constexpr std::uint64_t kLongVerify = 1024;
// Offsets tried directly before any word is looked up: most differences are this small.
constexpr std::uint64_t kProbe = 4;
// Candidates of one word looked at (repeats).
constexpr int kMaxChain = 16;
// Search windows: the direct probe, then windows of source and graph bases up to the largest.
constexpr std::array<std::uint64_t, 5> kWindows = {kProbe, 256, 4096, 65536, kMaxResyncWindow};

constexpr std::array<std::uint8_t, 256> make_codes() {
  std::array<std::uint8_t, 256> codes{};
  for (auto& c : codes) c = 4;
  codes['A'] = codes['a'] = 0;
  codes['C'] = codes['c'] = 1;
  codes['G'] = codes['g'] = 2;
  codes['T'] = codes['t'] = 3;
  return codes;
}
constexpr std::array<std::uint8_t, 256> kCodes = make_codes();

inline std::uint8_t code_of(char c) noexcept { return kCodes[static_cast<unsigned char>(c)]; }

inline bool same(char a, char b) noexcept {
  return alphabet::upper(static_cast<unsigned char>(a)) ==
         alphabet::upper(static_cast<unsigned char>(b));
}

// The word at p, or false when it holds a base other than A, C, G or T.
bool pack(const char* p, std::uint32_t& word) noexcept {
  std::uint32_t w = 0;
  for (std::uint64_t i = 0; i < kWord; ++i) {
    const std::uint8_t c = code_of(p[i]);
    if (c > 3) return false;
    w = (w << 2) | c;
  }
  word = w;
  return true;
}

std::uint32_t bucket(std::uint32_t word, unsigned bits) noexcept {
  return static_cast<std::uint32_t>((word * 0x9E3779B1u) >> (32 - bits));
}

}  // namespace

// Unit-cost global alignment with its operations, bounded by kMaxRegionEditDistance. Small
// regions keep every wavefront (fastest); larger ones are aligned bidirectionally, in memory
// that grows with the distance only.
class RegionAligner {
 public:
  RegionAligner() = default;
  ~RegionAligner() {
    if (fast_ != nullptr) wavefront_aligner_delete(fast_);
    if (lean_ != nullptr) wavefront_aligner_delete(lean_);
  }
  RegionAligner(const RegionAligner&) = delete;
  RegionAligner& operator=(const RegionAligner&) = delete;

  // The operations ('M', 'X', 'D' for source-only, 'I' for graph-only) of an optimal alignment
  // of source with graph; false past the limit.
  bool align(const std::string& source, const std::string& graph, std::string& ops) {
    const bool small = std::max(source.size(), graph.size()) <= kFastLimit;
    wavefront_aligner_t*& aligner = small ? fast_ : lean_;
    if (aligner == nullptr) aligner = make(small ? wavefront_memory_high : wavefront_memory_ultralow);
    const int status =
        wavefront_align(aligner, source.data(), static_cast<int>(source.size()), graph.data(),
                        static_cast<int>(graph.size()));
    if (status != WF_STATUS_SUCCESSFUL) return false;
    const cigar_t* cigar = aligner->cigar;
    ops.assign(cigar->operations + cigar->begin_offset,
               static_cast<std::size_t>(cigar->end_offset - cigar->begin_offset));
    return true;
  }

 private:
  // All wavefronts of a distance up to this many bases take at most a few MiB.
  static constexpr std::size_t kFastLimit = 1000;

  static wavefront_aligner_t* make(wavefront_memory_t mode) {
    wavefront_aligner_attr_t attributes = wavefront_aligner_attr_default;
    attributes.distance_metric = edit;
    attributes.alignment_scope = compute_alignment;
    attributes.memory_mode = mode;
    attributes.heuristic.strategy = wf_heuristic_none;
    attributes.system.max_alignment_score = static_cast<int>(kMaxRegionEditDistance);
    attributes.system.max_num_threads = 1;
    wavefront_aligner_t* aligner = wavefront_aligner_new(&attributes);
    if (aligner == nullptr) throw std::bad_alloc();
    return aligner;
  }

  wavefront_aligner_t* fast_ = nullptr;
  wavefront_aligner_t* lean_ = nullptr;
};

DifferenceFinder::DifferenceFinder(std::string_view source, std::string identifier,
                                   std::uint64_t source_index, std::string source_record)
    : source_(source),
      identifier_(std::move(identifier)),
      source_index_(source_index),
      source_record_(std::move(source_record)) {}

DifferenceFinder::~DifferenceFinder() = default;

void DifferenceFinder::begin_record(const TraversalRecord& r) {
  record_ = &r;
  ++record_1based_;
  slice_ = record_slice(r, source_.size());
  walk_position_ = 0;
  record_length_ = 0;
  final_ = false;
  mode_ = stopped_ ? Mode::stopped : Mode::sync;
  sp_ = slice_.start;
  gp_ = 0;
  window_ = 0;
  consumed_end_ = slice_.end;
  graph_.clear();
  graph_base_ = 0;
  steps_.clear();
  steps_head_ = 0;
}

void DifferenceFinder::add_identical_record(const TraversalRecord& r,
                                            std::uint64_t graph_length) {
  ++record_1based_;
  const RecordSlice slice = record_slice(r, source_.size());
  TraversalSpan span;
  span.identifier = identifier_;
  span.record_1based = record_1based_;
  span.record_type = r.record_type;
  span.source_start = slice.start;
  span.source_end =
      slice.open_end ? std::min(slice.end, slice.start + graph_length) : slice.end;
  span.graph_start = graph_offset_;
  span.graph_end = graph_offset_ + graph_length;
  span.complete = !stopped_;
  result_.spans.push_back(std::move(span));
  graph_offset_ += graph_length;
}

void DifferenceFinder::feed(std::string_view chunk) {
  record_length_ += chunk.size();
  if (mode_ == Mode::stopped || mode_ == Mode::done) return;
  // In step with nothing held: compare the chunk where it is, keeping only what follows a
  // difference.
  if (mode_ == Mode::sync && graph_.empty()) {
    const std::uint64_t chunk_start = graph_base_;
    const std::uint64_t comparable =
        std::min<std::uint64_t>(chunk.size(), slice_.end - sp_);
    const std::uint64_t at =
        comparable == 0 ? 0
                        : alphabet::mismatch_ignoring_case(source_.data() + sp_, chunk.data(),
                                                           comparable);
    sp_ += at;
    gp_ = chunk_start + at;
    graph_base_ = gp_;
    if (at == chunk.size()) {
      trim();
      return;
    }
    graph_.assign(chunk.data() + at, chunk.size() - at);
  } else {
    graph_.append(chunk.data(), chunk.size());
  }
  process();
  trim();
}

void DifferenceFinder::end_record() {
  final_ = true;
  if (mode_ != Mode::stopped && mode_ != Mode::done) process();
  TraversalSpan span;
  span.identifier = identifier_;
  span.record_1based = record_1based_;
  span.record_type = record_->record_type;
  span.source_start = slice_.start;
  span.source_end = slice_.open_end ? consumed_end_ : slice_.end;
  span.graph_start = graph_offset_;
  span.graph_end = graph_offset_ + record_length_;
  span.complete = !stopped_;
  result_.spans.push_back(std::move(span));
  graph_offset_ += record_length_;
  graph_.clear();
  graph_.shrink_to_fit();
  steps_.clear();
  steps_head_ = 0;
  record_ = nullptr;
}

void DifferenceFinder::process() {
  while (true) {
    switch (mode_) {
      case Mode::sync: {
        const std::uint64_t graph_left = graph_end() - gp_;
        const std::uint64_t source_left = slice_.end - sp_;
        const std::uint64_t n = std::min(graph_left, source_left);
        const std::uint64_t at =
            n == 0 ? 0 : alphabet::mismatch_ignoring_case(source_.data() + sp_, graph_at(gp_), n);
        sp_ += at;
        gp_ += at;
        if (at < n) {
          mode_ = Mode::pending;
          window_ = 0;
          continue;
        }
        if (sp_ == slice_.end) {
          if (gp_ < graph_end()) {
            start_tail(DifferenceKind::INSERTION, nullptr);
            continue;
          }
          if (final_) mode_ = Mode::done;
          return;
        }
        // The graph is spelled up to here and the source goes on.
        if (!final_) return;
        if (slice_.open_end) {
          consumed_end_ = sp_;
        } else {
          emit(DifferenceKind::DELETION, sp_, slice_.end, gp_, gp_);
        }
        if (mode_ != Mode::stopped) mode_ = Mode::done;
        return;
      }
      case Mode::pending:
        if (!resolve_pending()) return;
        continue;
      case Mode::tail_insertion:
      case Mode::tail_complex:
        extend_tail();
        if (final_) mode_ = Mode::done;
        return;
      case Mode::done:
      case Mode::stopped:
        return;
    }
  }
}

// Looks for the place where the sides agree again after the difference at (sp_, gp_), in
// windows that widen as the graph side is spelled far enough ahead; aligns the region before
// it. False when more of the graph is needed first.
bool DifferenceFinder::resolve_pending() {
  std::optional<Anchor> anchor;
  bool exhausted = false;  // the record has ended and a window covered what is left
  for (; window_ < kWindows.size(); ++window_) {
    const std::uint64_t window = kWindows[window_];
    if (!final_ && graph_end() < gp_ + window + kWord + kLongVerify) return false;
    if (search_work_ >= kMaxSearchWorkPerIdentifier) break;
    anchor = window_ == 0 ? probe() : search(window);
    if (anchor) break;
    if (final_ && gp_ + window >= graph_end() && sp_ + window >= slice_.end) {
      exhausted = true;
      break;
    }
  }
  if (anchor) {
    region(sp_, anchor->source, gp_, anchor->graph);
    if (mode_ == Mode::stopped) return true;
    sp_ = anchor->source;
    gp_ = anchor->graph;
    mode_ = Mode::sync;
    return true;
  }
  if (final_ || exhausted) {
    // The record ends before the sides agree again: what is left of both is one region.
    const std::uint64_t graph_left = graph_end() - gp_;
    std::uint64_t source_stop = slice_.end;
    if (slice_.open_end) source_stop = std::min(slice_.end, sp_ + graph_left);
    region(sp_, source_stop, gp_, graph_end());
    consumed_end_ = source_stop;
    gp_ = graph_end();
    if (mode_ != Mode::stopped) mode_ = final_ ? Mode::done : Mode::tail_complex;
    return true;
  }
  // Unrelated, as far as the largest window or the search budget shows: the rest is one row.
  start_tail(DifferenceKind::COMPLEX, kRegionNotAlignedNote);
  return true;
}

// Bases agreeing from (s, g) on: at least kVerify, or up to the end of both sides (of the graph
// alone, for a walk that may stop early). The length agreeing, up to kLongVerify, or 0.
std::uint64_t DifferenceFinder::agreement(std::uint64_t s, std::uint64_t g) const {
  const std::uint64_t source_left = slice_.end - s;
  const std::uint64_t graph_left = graph_end() - g;
  const std::uint64_t n = std::min({source_left, graph_left, kLongVerify});
  const std::uint64_t at =
      n == 0 ? 0 : alphabet::mismatch_ignoring_case(source_.data() + s, graph_at(g), n);
  if (at == kLongVerify) return at;
  if (at < n) return at >= kVerify ? at : 0;
  // Agreeing up to an end.
  if (at >= kVerify) return at;
  if (!final_) return 0;
  if (at == graph_left && (at == source_left || slice_.open_end)) return kLongVerify;
  return 0;
}

namespace {
// Which of two candidates describes the difference better: the cheaper (the longer side of the
// region before it), then the one that agrees longer, then the shorter region.
struct Ranked {
  std::uint64_t cost = 0;
  std::uint64_t agreeing = 0;
  std::uint64_t total = 0;
  bool better_than(const Ranked& other) const {
    if (cost != other.cost) return cost < other.cost;
    if (agreeing != other.agreeing) return agreeing > other.agreeing;
    return total < other.total;
  }
};
}  // namespace

std::optional<DifferenceFinder::Anchor> DifferenceFinder::probe() {
  std::optional<Anchor> best;
  Ranked best_rank;
  for (std::uint64_t c = 1; c <= kProbe && !best; ++c) {
    for (std::uint64_t other = 0; other <= c; ++other) {
      const std::uint64_t shifts[2][2] = {{c, other}, {other, c}};
      for (const auto& shift : shifts) {
        const std::uint64_t s = sp_ + shift[0];
        const std::uint64_t g = gp_ + shift[1];
        if (s > slice_.end || g > graph_end()) continue;
        const std::uint64_t agreeing = agreement(s, g);
        if (agreeing == 0) continue;
        const Ranked rank{c, agreeing, shift[0] + shift[1]};
        if (!best || rank.better_than(best_rank)) {
          best = Anchor{s, g};
          best_rank = rank;
        }
        if (other == c) break;  // the two shifts are the same
      }
    }
  }
  return best;
}

std::optional<DifferenceFinder::Anchor> DifferenceFinder::search(std::uint64_t window) {
  const std::uint64_t s_hi = std::min(slice_.end, sp_ + window + kWord);
  const std::uint64_t g_hi = std::min(graph_end(), gp_ + window + kWord);
  search_work_ += (s_hi - sp_) + (g_hi - gp_);

  // The graph's words, every kStride positions.
  const std::uint64_t entries = g_hi - gp_ >= kWord ? (g_hi - gp_ - kWord) / kStride + 1 : 0;
  if (entries == 0 || s_hi - sp_ < kWord) return std::nullopt;
  unsigned bits = 4;
  while ((std::uint64_t{1} << bits) < 2 * entries) ++bits;
  heads_.assign(std::size_t{1} << bits, 0);
  keys_.clear();
  next_.clear();
  positions_.clear();
  // Inserted from the end, so that each chain lists its positions in increasing order.
  for (std::uint64_t e = entries; e-- > 0;) {
    const std::uint64_t g = gp_ + e * kStride;
    std::uint32_t word = 0;
    if (!pack(graph_at(g), word)) continue;
    std::uint32_t& head = heads_[bucket(word, bits)];
    keys_.push_back(word);
    positions_.push_back(g);
    next_.push_back(head);
    head = static_cast<std::uint32_t>(keys_.size());  // 1-based; 0 ends a chain
  }

  std::optional<Anchor> best;
  Ranked best_rank;
  // Matches already extended, by diagonal: a later hit inside one is the same match.
  struct Run {
    std::uint64_t diagonal = 0;  // g - s + source size, never negative
    std::uint64_t end = 0;       // source position up to which the match is known
  };
  std::array<Run, 8> runs{};
  std::size_t run_count = 0;
  std::uint32_t word = 0;
  std::uint64_t valid = 0;
  for (std::uint64_t s = sp_; s < s_hi; ++s) {
    const std::uint8_t c = code_of(source_[s]);
    if (c > 3) {
      valid = 0;
      continue;
    }
    word = (word << 2) | c;  // 16 bases fill the word exactly
    if (++valid < kWord) continue;
    const std::uint64_t start = s + 1 - kWord;
    if (best && start - sp_ > best_rank.cost + kStride) break;
    int looked = 0;
    for (std::uint32_t e = heads_[bucket(word, bits)]; e != 0 && looked < kMaxChain;
         e = next_[e - 1]) {
      if (keys_[e - 1] != word) continue;
      ++looked;
      const std::uint64_t g = positions_[e - 1];
      const std::uint64_t diagonal = g + source_.size() - start;
      bool known = false;
      for (std::size_t i = 0; i < run_count; ++i) {
        if (runs[i].diagonal == diagonal && start <= runs[i].end) {
          runs[i].end = std::max(runs[i].end, start + kWord);
          known = true;
        }
      }
      if (known) continue;
      runs[run_count % runs.size()] = Run{diagonal, start + kWord};
      run_count = std::min(run_count + 1, runs.size());
      std::uint64_t s0 = start;
      std::uint64_t g0 = g;
      while (s0 > sp_ && g0 > gp_ && same(source_[s0 - 1], *graph_at(g0 - 1))) {
        --s0;
        --g0;
      }
      const std::uint64_t cost = std::max(s0 - sp_, g0 - gp_);
      if (best && cost > best_rank.cost) continue;
      const std::uint64_t agreeing = agreement(s0, g0);
      if (agreeing == 0) continue;
      const Ranked rank{cost, agreeing, (s0 - sp_) + (g0 - gp_)};
      if (!best || rank.better_than(best_rank)) {
        best = Anchor{s0, g0};
        best_rank = rank;
      }
    }
  }
  return best;
}

void DifferenceFinder::region(std::uint64_t s0, std::uint64_t s1, std::uint64_t g0,
                              std::uint64_t g1) {
  while (s0 < s1 && g0 < g1 && same(source_[s0], *graph_at(g0))) {
    ++s0;
    ++g0;
  }
  while (s0 < s1 && g0 < g1 && same(source_[s1 - 1], *graph_at(g1 - 1))) {
    --s1;
    --g1;
  }
  if (s0 == s1 && g0 == g1) return;
  if (s0 == s1) return emit(DifferenceKind::INSERTION, s0, s1, g0, g1);
  if (g0 == g1) return emit(DifferenceKind::DELETION, s0, s1, g0, g1);
  const std::uint64_t source_length = s1 - s0;
  const std::uint64_t graph_length = g1 - g0;
  const std::uint64_t least =
      source_length > graph_length ? source_length - graph_length : graph_length - source_length;
  if (least > kMaxRegionEditDistance || alignment_work_ >= kMaxAlignmentWorkPerIdentifier ||
      std::max(source_length, graph_length) > kMaxResyncWindow + kLongVerify + kWord) {
    return emit(DifferenceKind::COMPLEX, s0, s1, g0, g1, kRegionNotAlignedNote);
  }
  if (!aligner_) aligner_ = std::make_unique<RegionAligner>();
  upper_source_.resize(source_length);
  upper_graph_.resize(graph_length);
  alphabet::copy_upper(reinterpret_cast<unsigned char*>(upper_source_.data()),
                       reinterpret_cast<const unsigned char*>(source_.data() + s0), source_length);
  alphabet::copy_upper(reinterpret_cast<unsigned char*>(upper_graph_.data()),
                       reinterpret_cast<const unsigned char*>(graph_at(g0)), graph_length);
  if (!aligner_->align(upper_source_, upper_graph_, ops_)) {
    alignment_work_ += kMaxRegionEditDistance * kMaxRegionEditDistance;
    return emit(DifferenceKind::COMPLEX, s0, s1, g0, g1, kRegionNotAlignedNote);
  }
  std::uint64_t distance = 0;
  for (char op : ops_) distance += op != 'M';
  alignment_work_ += distance * distance + source_length + graph_length;

  // Runs of operations between matches are rows.
  std::uint64_t s = s0;
  std::uint64_t g = g0;
  std::size_t i = 0;
  while (i < ops_.size()) {
    if (ops_[i] == 'M') {
      ++s;
      ++g;
      ++i;
      continue;
    }
    const std::uint64_t run_s = s;
    const std::uint64_t run_g = g;
    bool substituted = false, source_only = false, graph_only = false;
    for (; i < ops_.size() && ops_[i] != 'M'; ++i) {
      switch (ops_[i]) {
        case 'X': substituted = true; ++s; ++g; break;
        case 'D': source_only = true; ++s; break;
        case 'I': graph_only = true; ++g; break;
        default: throw std::logic_error("unknown alignment operation");
      }
    }
    DifferenceKind kind = DifferenceKind::COMPLEX;
    if (substituted && !source_only && !graph_only) kind = DifferenceKind::SUBSTITUTION;
    if (!substituted && source_only && !graph_only) kind = DifferenceKind::DELETION;
    if (!substituted && !source_only && graph_only) kind = DifferenceKind::INSERTION;
    emit(kind, run_s, s, run_g, g);
    if (mode_ == Mode::stopped) return;
  }
}

void DifferenceFinder::emit(DifferenceKind kind, std::uint64_t s0, std::uint64_t s1,
                            std::uint64_t g0, std::uint64_t g1, const char* note) {
  if (mode_ == Mode::stopped) return;
  if (listed_ >= kMaxDifferencesPerIdentifier) {
    mode_ = Mode::stopped;
    stopped_ = true;
    result_.cut = true;
    graph_.clear();
    steps_.clear();
    steps_head_ = 0;
    return;
  }
  ++listed_;
  Difference d;
  d.identifier = identifier_;
  d.source_index = source_index_;
  d.source_record = source_record_;
  d.record_1based = record_1based_;
  d.kind = kind;
  d.source_start = s0;
  d.source_end = s1;
  d.graph_start = graph_offset_ + g0;
  d.graph_end = graph_offset_ + g1;
  d.source_bases = std::string(source_.substr(s0, std::min(s1 - s0, kMaxDifferenceBases)));
  d.graph_bases = std::string(graph_at(g0), std::min(g1 - g0, kMaxDifferenceBases));
  if (s0 > 0) d.base_before = source_[s0 - 1];
  if (s1 < source_.size()) d.base_after = source_[s1];
  std::uint64_t at = g0;
  // A deletion is placed at the graph base after its point, or before it at the record's end.
  if (g0 == g1 && g0 >= graph_end() && final_ && g0 > 0) at = g0 - 1;
  d.site = locate(at);
  if (note != nullptr) d.note = note;
  result_.rows.push_back(std::move(d));
}

void DifferenceFinder::start_tail(DifferenceKind kind, const char* note) {
  const std::uint64_t source_stop = kind == DifferenceKind::INSERTION ? sp_ : slice_.end;
  emit(kind, sp_, source_stop, gp_, gp_, note);
  if (mode_ == Mode::stopped) return;
  tail_row_ = result_.rows.size() - 1;
  consumed_end_ = source_stop;
  sp_ = source_stop;
  mode_ = kind == DifferenceKind::INSERTION ? Mode::tail_insertion : Mode::tail_complex;
}

void DifferenceFinder::extend_tail() {
  Difference& row = result_.rows[tail_row_];
  const std::uint64_t n = graph_end() - gp_;
  std::string& bases = *row.graph_bases;
  if (bases.size() < kMaxDifferenceBases) {
    bases.append(graph_at(gp_), std::min<std::uint64_t>(n, kMaxDifferenceBases - bases.size()));
  }
  *row.graph_end += n;
  gp_ = graph_end();
}

std::optional<GraphSite> DifferenceFinder::locate(std::uint64_t walk_position) const {
  const auto first = steps_.begin() + static_cast<std::ptrdiff_t>(steps_head_);
  auto it = std::upper_bound(first, steps_.end(), walk_position,
                             [](std::uint64_t w, const LoggedStep& s) { return w < s.walk_position; });
  if (it == first) return std::nullopt;
  --it;
  if (walk_position >= it->walk_position + it->size()) return std::nullopt;
  const std::uint64_t in_step = it->offset + (walk_position - it->walk_position);
  GraphSite site;
  if (it->name_length == 0) {
    site.stored = it->ref;
  } else {
    site.segment.assign(it->name, it->name_length);
  }
  site.orientation = it->orientation;
  site.segment_position_1based = segment_position(it->orientation, in_step, it->ref.length);
  return site;
}

// Drops the bases and steps before the unresolved position: they are never read again.
void DifferenceFinder::trim() {
  const std::uint64_t dropped = gp_ - graph_base_;
  if (dropped == graph_.size()) {
    graph_.clear();
    graph_base_ = gp_;
  } else if (dropped >= Speller::kPiece && 2 * dropped >= graph_.size()) {
    graph_.erase(0, dropped);
    graph_base_ = gp_;
  }
  while (steps_head_ < steps_.size() &&
         steps_[steps_head_].walk_position + steps_[steps_head_].size() < gp_) {
    ++steps_head_;
  }
  if (steps_head_ == steps_.size()) {
    steps_.clear();
    steps_head_ = 0;
  }
}

void DifferenceFinder::compact_steps() {
  steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(steps_head_));
  steps_head_ = 0;
}

IdentifierDifferences DifferenceFinder::finish() {
  // The source intervals no record covers.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;
  covered.reserve(result_.spans.size());
  for (const TraversalSpan& span : result_.spans) {
    covered.emplace_back(span.source_start, span.source_end);
  }
  std::sort(covered.begin(), covered.end());
  std::uint64_t next = 0;
  auto uncovered = [&](std::uint64_t start, std::uint64_t end) {
    if (start >= end) return;
    Difference d;
    d.identifier = identifier_;
    d.source_index = source_index_;
    d.source_record = source_record_;
    d.kind = DifferenceKind::NOT_EMBEDDED;
    d.source_start = start;
    d.source_end = end;
    if (start > 0) d.base_before = source_[start - 1];
    if (end < source_.size()) d.base_after = source_[end];
    result_.rows.push_back(std::move(d));
  };
  for (const auto& [start, end] : covered) {
    uncovered(next, start);
    next = std::max(next, end);
  }
  uncovered(next, source_.size());
  std::stable_sort(result_.rows.begin(), result_.rows.end(),
                   [](const Difference& a, const Difference& b) {
                     if (a.source_start != b.source_start) return a.source_start < b.source_start;
                     if (a.graph_start.has_value() != b.graph_start.has_value()) {
                       return a.graph_start.has_value();
                     }
                     return a.graph_start.value_or(0) < b.graph_start.value_or(0);
                   });
  if (result_.cut && !result_.rows.empty()) {
    Difference& last = result_.rows.back();
    last.note = last.note ? *last.note + "; " + kListCutNote : std::string(kListCutNote);
  }
  return std::move(result_);
}

}  // namespace loomwise
