// Wavefront edit distance (furthest reach per diagonal and cost) that keeps only two wavefronts.
//
// Two observations keep the inner loop small without changing any result:
// - A path on diagonal k at cost D with s substitutions has source_only - graph_only = k and
//   substituted + source_only + graph_only = D, so an entry needs only its reach x and its
//   substitution count to give back all four column kinds.
// - Every source base lies in exactly one column, and a matched column's bases are equal after
//   upper-casing, so they are ambiguous together. The ambiguous columns of a path are therefore
//   the ambiguous source bases of the whole source, plus the graph-only steps on an ambiguous
//   graph base, plus the substitutions of a non-ambiguous source base by an ambiguous graph
//   base. An entry carries only that last, path-dependent part, and slides count nothing.
//
// Three candidates reach diagonal k at cost D; all their new points lie on k, and a slide from
// a later start can only end further, so the furthest end is the slide from the latest start.
// An earlier candidate ties with it (and wins, being first in order) exactly when its own slide
// runs up to that latest start: when no mismatch lies between the two starts. In most cells one
// word compare around the latest start finds both the last mismatch before it and the first
// one from it on.
//
// Once the cells outweigh a pass over both sequences, the sequences are scanned once: without
// letters that differ only by case between them, bytes compare unfolded, and without ambiguous
// graph bases, no entry needs the ambiguity of its step.
#include "engine/alignment.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/alphabet.hpp"

namespace loomwise {

namespace {

using Byte = unsigned char;

// How bytes are made comparable. `exact` upper-cases both sides. The others clear bit 5 of
// every byte with bit 6 set, which upper-cases a..z and alters no other byte unless the side
// holds one of 0x60, 0x7B..0x7F or 0xE0..0xFF; and a side without lower-case letters needs no
// folding when the other is folded (or neither holds lower-case letters matching the other's
// upper-case ones).
enum class Fold { none, source, graph, both, exact };

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LOOMWISE_ALIGN_WORDS 1
#else
#define LOOMWISE_ALIGN_WORDS 0
#endif

#if defined(__GNUC__)
#define LOOMWISE_ALIGN_NOINLINE __attribute__((noinline))
#else
#define LOOMWISE_ALIGN_NOINLINE
#endif

#if LOOMWISE_ALIGN_WORDS
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

inline std::uint64_t load8(const Byte* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint64_t clear_bit5_under_bit6(std::uint64_t v) noexcept {
  return v & ~((v >> 1) & (kOnes * 0x20));
}

template <Fold F>
inline std::uint64_t fold_source(std::uint64_t v) noexcept {
  if constexpr (F == Fold::exact) return alphabet::upper_word(v);
  if constexpr (F == Fold::source || F == Fold::both) return clear_bit5_under_bit6(v);
  return v;
}
template <Fold F>
inline std::uint64_t fold_graph(std::uint64_t v) noexcept {
  if constexpr (F == Fold::exact) return alphabet::upper_word(v);
  if constexpr (F == Fold::graph || F == Fold::both) return clear_bit5_under_bit6(v);
  return v;
}

// Non-zero bytes where the eight bases at s and g differ.
template <Fold F>
inline std::uint64_t differences(const Byte* s, const Byte* g) noexcept {
  return fold_source<F>(load8(s)) ^ fold_graph<F>(load8(g));
}

// Offset of the first non-zero byte of a non-zero word.
inline std::int64_t first_byte(std::uint64_t diff) noexcept {
  return static_cast<std::int64_t>(static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
}
// Number of zero bytes above the highest non-zero byte of a non-zero 32-bit word.
inline std::int64_t leading_zero_bytes(std::uint32_t diff) noexcept {
  return static_cast<std::int64_t>(static_cast<unsigned>(__builtin_clz(diff)) >> 3);
}
#endif

// Length of the run of equal bases at the start of s and g, at most limit.
// caller guarantees that no two bytes compared differ by case only.
template <Fold F>
inline std::size_t common_prefix(const Byte* s, const Byte* g, std::size_t limit) noexcept {
  std::size_t i = 0;
#if LOOMWISE_ALIGN_WORDS
  for (; limit - i >= 8; i += 8) {
    const std::uint64_t a = load8(s + i);
    const std::uint64_t b = load8(g + i);
    if (a != b) {
      if constexpr (F == Fold::none) return i + static_cast<std::size_t>(first_byte(a ^ b));
      const std::uint64_t diff = fold_source<F>(a) ^ fold_graph<F>(b);
      if (diff != 0) return i + static_cast<std::size_t>(first_byte(diff));
    }
  }
  if (i == limit) return i;
  if (limit >= 8) {
    // Read the last eight bytes again, dropping those already known to be equal.
    const std::size_t back = limit - 8;
    const std::uint64_t diff = differences<F>(s + back, g + back) >> (8 * (i - back));
    return diff == 0 ? limit : i + static_cast<std::size_t>(first_byte(diff));
  }
#endif
  while (i < limit && alphabet::upper(s[i]) == alphabet::upper(g[i])) ++i;
  return i;
}

inline std::uint64_t count_ambiguous(const Byte* p, std::size_t size) noexcept {
  return alphabet::count_ambiguous(reinterpret_cast<const char*>(p), size);
}

// Which letters a sequence holds, to choose how its bytes are folded.
struct Letters {
  bool lower = false;  // a..z
  bool upper = false;  // A..Z
  bool odd = false;    // a byte that clearing bit 5 under bit 6 would alter
};

inline bool odd_byte(Byte b) noexcept { return b == 0x60 || (b >= 0x7B && b <= 0x7F) || b >= 0xE0; }

Letters letters(const Byte* p, std::size_t size) noexcept {
  Letters f;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Signed compares leave bytes of 0x80 and above out of both letter ranges; the odd bytes are
  // 0x60, 0x7B..0x7F (above 'z' as signed bytes) and 0xE0..0xFF (-32..-1).
  const __m128i before_a = _mm_set1_epi8('a' - 1), after_z = _mm_set1_epi8('z' + 1);
  const __m128i before_big_a = _mm_set1_epi8('A' - 1), after_big_z = _mm_set1_epi8('Z' + 1);
  const __m128i backquote = _mm_set1_epi8(0x60), last_letter = _mm_set1_epi8('z');
  const __m128i before_e0 = _mm_set1_epi8(static_cast<char>(0xDF)), zero = _mm_setzero_si128();
  __m128i lower = _mm_setzero_si128();
  __m128i upper = _mm_setzero_si128();
  __m128i odd = _mm_setzero_si128();
  for (; size - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    lower =
        _mm_or_si128(lower, _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z)));
    upper = _mm_or_si128(
        upper, _mm_and_si128(_mm_cmpgt_epi8(v, before_big_a), _mm_cmplt_epi8(v, after_big_z)));
    odd = _mm_or_si128(odd,
                       _mm_or_si128(_mm_cmpeq_epi8(v, backquote), _mm_cmpgt_epi8(v, last_letter)));
    odd = _mm_or_si128(odd, _mm_and_si128(_mm_cmpgt_epi8(v, before_e0), _mm_cmplt_epi8(v, zero)));
  }
  f.lower = _mm_movemask_epi8(lower) != 0;
  f.upper = _mm_movemask_epi8(upper) != 0;
  f.odd = _mm_movemask_epi8(odd) != 0;
#endif
  for (; i < size; ++i) {
    f.lower = f.lower || (p[i] >= 'a' && p[i] <= 'z');
    f.upper = f.upper || (p[i] >= 'A' && p[i] <= 'Z');
    f.odd = f.odd || odd_byte(p[i]);
  }
  return f;
}

// Absent entries lie far below every position, so that the candidate starts computed from them
// stay negative without a test.
constexpr std::int64_t kAbsent = -(std::int64_t{1} << 62);

struct Entry {
  std::int64_t x = kAbsent;  // furthest source position reached on the diagonal
  std::uint32_t substituted = 0;
  // Ambiguous graph bases set against nothing or against a non-ambiguous source base.
  std::uint32_t graph_ambiguous = 0;
};

class Aligner {
 public:
  Aligner(std::string_view source, std::string_view graph, std::uint64_t max_cells,
          const Cancellation* cancellation)
      : s_(bytes(source)),
        g_(bytes(graph)),
        n_(static_cast<std::int64_t>(source.size())),
        m_(static_cast<std::int64_t>(graph.size())),
        t_(n_ - m_),
        max_cells_(max_cells),
        cancellation_(cancellation),
        ambiguous_(alphabet::tables().ambiguous) {}

  AlignmentResult run() {
    if (max_cells_ == 0) return {};
    const std::int64_t start = slide<Fold::exact>(0, 0);
    cells_ = 1;
    if (start == n_ && n_ == m_) return finish(0, Entry{start, 0, 0});
    grow(1);
    prev_[static_cast<std::size_t>(center_)] = Entry{start, 0, 0};
    // Costs never exceed n + m; the loop returns by then.
    for (std::int64_t d = 1; d <= n_ + m_; ++d) {
      if (cancellation_ != nullptr && cancellation_->cancelled()) throw Cancelled();
      if (center_ < d + 1) grow(d + 1);
      if (!scanned_ && cells_ >= static_cast<std::uint64_t>(n_ + m_) / 64) scan_sequences();
      std::optional<AlignmentResult> done = graph_ambiguous_ ? pass<true>(d) : pass<false>(d);
      if (done) return std::move(*done);
      std::swap(prev_, cur_);
    }
    return {};
  }

 private:
  static const Byte* bytes(std::string_view v) noexcept {
    // Index 0 stays readable for an empty sequence, which lets the loop read unconditionally.
    static const Byte empty = 0;
    return v.empty() ? &empty : reinterpret_cast<const Byte*>(v.data());
  }

  void scan_sequences() noexcept {
    const Letters source = letters(s_, static_cast<std::size_t>(n_));
    const Letters graph = letters(g_, static_cast<std::size_t>(m_));
    source_ambiguous_ = count_ambiguous(s_, static_cast<std::size_t>(n_));
    if (!(source.lower && graph.upper) && !(source.upper && graph.lower)) {
      fold_ = Fold::none;
    } else if (!graph.lower && !source.odd) {
      fold_ = Fold::source;
    } else if (!source.lower && !graph.odd) {
      fold_ = Fold::graph;
    } else if (!source.odd && !graph.odd) {
      fold_ = Fold::both;
    } else {
      fold_ = Fold::exact;
    }
    graph_ambiguous_ = count_ambiguous(g_, static_cast<std::size_t>(m_)) != 0;
    scanned_ = true;
  }

  // Furthest x reached by sliding along diagonal k from source position x.
  template <Fold F>
  std::int64_t slide(std::int64_t x, std::int64_t k) const noexcept {
    const std::int64_t y = x - k;
    const auto limit = static_cast<std::size_t>(std::min(n_ - x, m_ - y));
    return x + static_cast<std::int64_t>(common_prefix<F>(s_ + x, g_ + y, limit));
  }

  // Whether the slide along diagonal k from `from` passes `to` (from < to, both valid).
  bool reaches(std::int64_t from, std::int64_t to, std::int64_t k) const noexcept {
    const std::int64_t y = from - k;
    if (alphabet::upper(s_[from]) != alphabet::upper(g_[y])) return false;
    const auto rest = static_cast<std::size_t>(to - from - 1);
    return common_prefix<Fold::exact>(s_ + from + 1, g_ + y + 1, rest) == rest;
  }

  // Makes room for diagonals -reach..reach in both wavefronts, keeping the previous one.
  void grow(std::int64_t reach) {
    std::int64_t center = std::max<std::int64_t>(64, center_ * 2);
    while (center < reach) center *= 2;
    std::vector<Entry> prev(static_cast<std::size_t>(2 * center + 1));
    std::vector<Entry> cur(prev.size());
    if (!prev_.empty()) {
      std::copy(prev_.begin(), prev_.end(), prev.begin() + (center - center_));
    }
    prev_ = std::move(prev);
    cur_ = std::move(cur);
    center_ = center;
  }

  // Accounts for `count` cells that have no candidate, with their checkpoints; false when the
  // limit is exceeded on the way.
  bool skip(std::uint64_t count) const {
    if (count == 0) return true;
    const std::uint64_t room = max_cells_ - cells_;
    const std::uint64_t last = count <= room ? cells_ + count - 1 : max_cells_;
    if (cancellation_ != nullptr && (cells_ % 4096 == 0 || cells_ / 4096 != last / 4096) &&
        cancellation_->cancelled()) {
      throw Cancelled();
    }
    return count <= room;
  }

  // Diagonals beyond either sequence end have no point and cost only their cells.
  template <bool GraphAmbiguous>
  std::optional<AlignmentResult> pass(std::int64_t d) {
    switch (fold_) {
      case Fold::none: return pass<Fold::none, GraphAmbiguous>(d);
      case Fold::source: return pass<Fold::source, GraphAmbiguous>(d);
      case Fold::graph: return pass<Fold::graph, GraphAmbiguous>(d);
      case Fold::both: return pass<Fold::both, GraphAmbiguous>(d);
      default: return pass<Fold::exact, GraphAmbiguous>(d);
    }
  }

  template <Fold F, bool GraphAmbiguous>
  std::optional<AlignmentResult> pass(std::int64_t d) {
    const std::int64_t lo = std::max(-d, -m_);
    const std::int64_t hi = std::min(d, n_);
    const auto before = static_cast<std::uint64_t>(lo + d);
    if (!skip(before)) return AlignmentResult{};
    cells_ += before;
    const Entry* prev = prev_.data() + center_;
    Entry* cur = cur_.data() + center_;
    std::int64_t k = lo;
    while (k <= hi) {
      if (cancellation_ != nullptr && cells_ % 4096 == 0 && cancellation_->cancelled()) {
        throw Cancelled();
      }
      if (cells_ == max_cells_) return AlignmentResult{};
      // Cells until the next checkpoint or the limit, whichever comes first.
      const std::uint64_t room = std::min<std::uint64_t>(4096 - cells_ % 4096, max_cells_ - cells_);
      const std::int64_t stop =
          room > static_cast<std::uint64_t>(hi - k) ? hi : k + static_cast<std::int64_t>(room) - 1;
      const std::int64_t done = diagonals<F, GraphAmbiguous>(prev, cur, k, stop);
      cells_ += static_cast<std::uint64_t>(std::min(done, stop) - k + 1);
      if (done <= stop) return finish(d, cur[done]);
      k = done;
    }
    if (!skip(static_cast<std::uint64_t>(d - hi))) return AlignmentResult{};
    cells_ += static_cast<std::uint64_t>(d - hi);
    return std::nullopt;
  }

  // Computes the entries of diagonals first..last at this cost from those of the previous cost;
  // returns the diagonal on which both sequences are consumed, or last + 1.
  template <Fold F, bool GraphAmbiguous>
  std::int64_t diagonals(const Entry* prev, Entry* cur, std::int64_t first,
                         std::int64_t last) const noexcept {
    if (first < t_) run<F, GraphAmbiguous, Side::below>(prev, cur, first, std::min(last, t_ - 1));
    if (first <= t_ && t_ <= last) {
      run<F, GraphAmbiguous, Side::on>(prev, cur, t_, t_);
      if (cur[t_].x == n_) return t_;
    }
    if (last > t_) run<F, GraphAmbiguous, Side::above>(prev, cur, std::max(first, t_ + 1), last);
    return last + 1;
  }

  // On a diagonal below t no point has x = n, and above t none has y = m (x - k = m would put
  // x beyond n), which spares most end tests.
  enum class Side { below, on, above };

  // Start of each candidate on diagonal k, from the entries of diagonals k - 1, k and k + 1
  // at the previous cost. A stored reach is the end of a slide, so inside both sequences its
  // bases differ and the substitution is always allowed. An absent entry or a step beyond a
  // sequence end gives a start far below 0.
  struct Starts {
    std::int64_t sub;
    std::int64_t src;
    std::int64_t gra;
    std::int64_t best;
  };

  template <Side side>
  static Starts starts(const Entry* p, std::int64_t k, std::int64_t n, std::int64_t m) noexcept {
    Starts c{p[0].x + 1, p[-1].x + 1, p[1].x, 0};
    if constexpr (side != Side::above) {
      c.sub = p[0].x - k < m ? c.sub : kAbsent;
      c.gra = p[1].x - k - 1 < m ? c.gra : kAbsent;
    }
    if constexpr (side != Side::below) {
      c.sub = p[0].x < n ? c.sub : kAbsent;
      c.src = p[-1].x < n ? c.src : kAbsent;
    }
    c.best = std::max(c.sub, std::max(c.src, c.gra));
    return c;
  }

  // Stores the winner's counts; `p` points at diagonal k of the previous cost.
  template <bool GraphAmbiguous>
  void take(Entry& e, const Entry* p, std::int64_t k, bool sub_wins, bool src_wins) const noexcept {
    // Picked without a branch, since which candidate wins is as good as random.
    static constexpr std::int64_t kOffsets[4] = {1, -1, 0, 0};  // by sub_wins, src_wins
    const std::int64_t offset = kOffsets[2 * sub_wins + src_wins];
    const Entry& from = p[offset];
    e.substituted = from.substituted + sub_wins;
    if constexpr (GraphAmbiguous) {
      // The graph base of a substitution or graph-only step, and the source base of a
      // substitution; a source-only step reads position 0, which is always readable.
      const bool graph_base = sub_wins | !src_wins;
      const std::int64_t gy = (from.x - k - offset) & -static_cast<std::int64_t>(graph_base);
      const std::int64_t sx = from.x & -static_cast<std::int64_t>(sub_wins);
      // Counted as 0 or 1 without a branch: the graph base is ambiguous, is taken, and is not
      // a substitution by an ambiguous source base.
      const unsigned graph_n = ambiguous_[g_[gy]] ? 1u : 0u;
      const unsigned source_n = ambiguous_[s_[sx]] ? 1u : 0u;
      const unsigned counted = graph_n & static_cast<unsigned>(graph_base) &
                               ((static_cast<unsigned>(sub_wins) & source_n) ^ 1u);
      e.graph_ambiguous = from.graph_ambiguous + counted;
    }
  }

  // Any cell: the candidates that do not start at the best start are slid up to it.
  template <Fold F, bool GraphAmbiguous, Side side>
  void cell(const Entry* p, Entry& e, std::int64_t k) const noexcept {
    const Starts c = starts<side>(p, k, n_, m_);
    if (c.best < 0) {
      e.x = kAbsent;
      return;
    }
    const bool sub_wins = c.sub == c.best || (c.sub >= 0 && reaches(c.sub, c.best, k));
    const bool src_wins = c.src == c.best || (c.src >= 0 && reaches(c.src, c.best, k));
    e.x = slide<F>(c.best, k);
    take<GraphAmbiguous>(e, p, k, sub_wins, src_wins);
  }

  template <Fold F, bool GraphAmbiguous, Side side>
  LOOMWISE_ALIGN_NOINLINE void run(const Entry* prev, Entry* cur, std::int64_t first,
                                   std::int64_t last) const noexcept {
    std::int64_t k = first;
#if LOOMWISE_ALIGN_WORDS
    if constexpr (side != Side::on) {
      // Locals, since the stores below could otherwise alias the members.
      const Byte* const s = s_;
      const Byte* const g = g_;
      const std::int64_t n = n_;
      const std::int64_t m = m_;
      // One word read at best - 4 holds the four bases before and the four from the best
      // start when best - 4 < n - 7 and y - 4 < m - 7 as unsigned numbers.
      const auto source_room = static_cast<std::uint64_t>(std::max<std::int64_t>(n - 7, 0));
      const auto graph_room = static_cast<std::uint64_t>(std::max<std::int64_t>(m - 7, 0));
      while (k <= last) {
        // One start carries over to the next diagonal, where it has the same end test: above
        // t the substitution start becomes the next source-only start, below t the
        // graph-only start (plus one) becomes the next substitution start.
        std::int64_t carried = side == Side::above ? starts<Side::on>(prev + k, k, n, m).src
                                                   : starts<Side::on>(prev + k, k, n, m).sub;
        // The common cell: mismatches among the four bases on either side of the best start.
        // Anything else leaves this loop for the general cell, keeping the loop free of calls.
        for (; k <= last; ++k) {
          const Entry* p = prev + k;
          std::int64_t sub;
          std::int64_t src;
          std::int64_t gra;
          if constexpr (side == Side::above) {
            src = carried;
            sub = p[0].x < n ? p[0].x + 1 : kAbsent;
            gra = p[1].x;
            carried = sub;
          } else {
            sub = carried;
            src = p[-1].x + 1;
            gra = p[1].x - k - 1 < m ? p[1].x : kAbsent;
            carried = gra + 1;
          }
          const std::int64_t best = std::max(sub, std::max(src, gra));
          if (best < 0) break;
          const std::int64_t y = best - k;
          if ((static_cast<std::uint64_t>(best - 4) >= source_room) |
              (static_cast<std::uint64_t>(y - 4) >= graph_room)) {
            break;
          }
          const std::uint64_t around = differences<F>(s + (best - 4), g + (y - 4));
          const auto behind = static_cast<std::uint32_t>(around);
          const std::uint64_t ahead = around >> 32;
          if ((behind == 0) | (ahead == 0)) break;
          // A candidate reaches the best start when it starts within the equal bases before
          // it.
          const std::int64_t equal_start = best - leading_zero_bytes(behind);
          Entry& e = cur[k];
          e.x = best + first_byte(ahead);
          take<GraphAmbiguous>(e, p, k, sub >= equal_start, src >= equal_start);
        }
        if (k > last) return;
        cell<F, GraphAmbiguous, side>(prev + k, cur[k], k);
        ++k;
      }
      return;
    }
#endif
    for (; k <= last; ++k) cell<F, GraphAmbiguous, side>(prev + k, cur[k], k);
  }

  AlignmentResult finish(std::int64_t d, const Entry& e) const {
    const auto cost = static_cast<std::uint64_t>(d);
    EditCounts c;
    c.substituted = e.substituted;
    // (cost - substituted) = source_only + graph_only and t = source_only - graph_only.
    c.source_only = static_cast<std::uint64_t>((d - e.substituted + t_) / 2);
    c.graph_only = cost - c.substituted - c.source_only;
    c.matched = static_cast<std::uint64_t>(n_) - c.substituted - c.source_only;
    const std::uint64_t source_ambiguous =
        scanned_ ? source_ambiguous_ : count_ambiguous(s_, static_cast<std::size_t>(n_));
    // Entries written once the graph is known to hold no ambiguous base leave the field alone.
    c.ambiguous_columns = source_ambiguous + (graph_ambiguous_ ? e.graph_ambiguous : 0);
    return AlignmentResult{c, cells_};
  }

  const Byte* s_;
  const Byte* g_;
  std::int64_t n_;
  std::int64_t m_;
  std::int64_t t_;
  std::uint64_t max_cells_;
  const Cancellation* cancellation_;
  const std::array<bool, 256>& ambiguous_;
  std::uint64_t cells_ = 0;
  // Until the sequences are scanned, assume the worst of them.
  bool scanned_ = false;
  Fold fold_ = Fold::exact;
  bool graph_ambiguous_ = true;
  std::uint64_t source_ambiguous_ = 0;
  // Both wavefronts are indexed by diagonal around center_; diagonals never written stay absent,
  // which also gives the border diagonals of the previous cost without bounds checks.
  std::int64_t center_ = 0;
  std::vector<Entry> prev_;
  std::vector<Entry> cur_;
};

}  // namespace

AlignmentResult align(std::string_view source, std::string_view graph, std::uint64_t max_cells,
                      const Cancellation* cancellation) {
  return Aligner(source, graph, max_cells, cancellation).run();
}

}  // namespace loomwise
