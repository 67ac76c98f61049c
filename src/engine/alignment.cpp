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
// runs up to that latest start, which is a short check since the starts lie close together.
#include "engine/alignment.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/alphabet.hpp"

namespace loomwise {

void EditCounts::add(const EditCounts& other) noexcept {
  matched += other.matched;
  substituted += other.substituted;
  source_only += other.source_only;
  graph_only += other.graph_only;
  ambiguous_columns += other.ambiguous_columns;
}

namespace {

using Byte = unsigned char;

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LOOMWISE_ALIGN_WORDS 1
#else
#define LOOMWISE_ALIGN_WORDS 0
#endif

#if LOOMWISE_ALIGN_WORDS
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

inline std::uint64_t load8(const Byte* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ASCII upper-casing of eight bytes at once: a byte below 0x80 whose low seven bits lie in
// 'a'..'z' loses bit 5. No addition carries out of its byte (0x7F + 0x1F < 0x100).
inline std::uint64_t upper8(std::uint64_t v) noexcept {
  const std::uint64_t low7 = v & ~kHigh;
  const std::uint64_t at_least_a = low7 + kOnes * (0x80 - 'a');
  const std::uint64_t beyond_z = low7 + kOnes * (0x80 - 'z' - 1);
  const std::uint64_t lower = at_least_a & ~beyond_z & ~v & kHigh;
  return v ^ (lower >> 2);
}

// Index of the first differing byte of two words whose exclusive-or is `diff` (not 0).
inline std::size_t first_byte(std::uint64_t diff) noexcept {
  return static_cast<std::size_t>(__builtin_ctzll(diff)) >> 3;
}
#endif

// Length of the run of bases equal after upper-casing at the start of s and g, at most limit.
inline std::size_t common_prefix(const Byte* s, const Byte* g, std::size_t limit) noexcept {
  std::size_t i = 0;
#if LOOMWISE_ALIGN_WORDS
  for (; limit - i >= 8; i += 8) {
    const std::uint64_t a = load8(s + i);
    const std::uint64_t b = load8(g + i);
    if (a != b) {
      const std::uint64_t diff = upper8(a) ^ upper8(b);
      if (diff != 0) return i + first_byte(diff);
    }
  }
  if (i == limit) return i;
  if (limit >= 8) {
    // Read the last eight bytes again, dropping those already known to be equal.
    const std::size_t back = limit - 8;
    const std::uint64_t diff =
        (upper8(load8(s + back)) ^ upper8(load8(g + back))) >> (8 * (i - back));
    return diff == 0 ? limit : i + first_byte(diff);
  }
#endif
  while (i < limit && alphabet::upper(s[i]) == alphabet::upper(g[i])) ++i;
  return i;
}

#if LOOMWISE_ALIGN_WORDS
// Bytes of an upper-cased word equal to `letter`, as their high bits.
inline std::uint64_t equal_bytes(std::uint64_t v, Byte letter) noexcept {
  const std::uint64_t w = v ^ (kOnes * letter);
  return ~(((w | kHigh) - kOnes) | w) & kHigh;
}
#endif

// Number of bytes that is_ambiguous holds for.
std::uint64_t count_ambiguous(const Byte* p, std::size_t size) noexcept {
  std::uint64_t unambiguous = 0;
  std::size_t i = 0;
#if LOOMWISE_ALIGN_WORDS
  for (; size - i >= 8; i += 8) {
    // Clearing bit 5 upper-cases exactly when the result is one of A, C, G, T.
    const std::uint64_t v = load8(p + i) & ~(kOnes * 0x20);
    const std::uint64_t acgt = equal_bytes(v, 'A') | equal_bytes(v, 'C') | equal_bytes(v, 'G') |
                               equal_bytes(v, 'T');
    unambiguous += static_cast<std::uint64_t>(__builtin_popcountll(acgt));
  }
#endif
  const auto& ambiguous = alphabet::tables().ambiguous;
  for (; i < size; ++i) unambiguous += !ambiguous[p[i]];
  return size - unambiguous;
}

constexpr std::int64_t kAbsent = -1;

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
    const std::int64_t start = slide(0, 0);
    cells_ = 1;
    if (start == n_ && n_ == m_) return finish(0, Entry{start, 0, 0});
    grow(1);
    prev_[center_] = Entry{start, 0, 0};
    // Costs never exceed n + m; the loop returns by then.
    for (std::int64_t d = 1; d <= n_ + m_; ++d) {
      if (cancellation_ != nullptr && cancellation_->cancelled()) throw Cancelled();
      if (center_ < d + 1) grow(d + 1);
      std::optional<AlignmentResult> done = pass(d);
      if (done) return std::move(*done);
      std::swap(prev_, cur_);
    }
    return {};
  }

 private:
  static const Byte* bytes(std::string_view v) noexcept {
    static const Byte empty = 0;
    return v.empty() ? &empty : reinterpret_cast<const Byte*>(v.data());
  }

  // Furthest x reached by sliding along diagonal k from source position x.
  std::int64_t slide(std::int64_t x, std::int64_t k) const noexcept {
    const std::int64_t y = x - k;
    const auto limit = static_cast<std::size_t>(std::min(n_ - x, m_ - y));
    return x + static_cast<std::int64_t>(common_prefix(s_ + x, g_ + y, limit));
  }

  // Whether the slide along diagonal k from `from` passes `to` (from < to, both valid).
  bool reaches(std::int64_t from, std::int64_t to, std::int64_t k) const noexcept {
    const std::int64_t y = from - k;
    if (alphabet::upper(s_[from]) != alphabet::upper(g_[y])) return false;
    const auto rest = static_cast<std::size_t>(to - from - 1);
    return common_prefix(s_ + from + 1, g_ + y + 1, rest) == rest;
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
      const std::uint64_t room = std::min<std::uint64_t>(4096 - cells_ % 4096,
                                                         max_cells_ - cells_);
      const std::int64_t stop =
          room > static_cast<std::uint64_t>(hi - k) ? hi : k + static_cast<std::int64_t>(room) - 1;
      cells_ += static_cast<std::uint64_t>(stop - k + 1);
      for (; k <= stop; ++k) {
        const Entry e = step(prev, k);
        cur[k] = e;
        if (k == t_ && e.x == n_) {
          cells_ -= static_cast<std::uint64_t>(stop - k);
          return finish(d, e);
        }
      }
    }
    if (!skip(static_cast<std::uint64_t>(d - hi))) return AlignmentResult{};
    cells_ += static_cast<std::uint64_t>(d - hi);
    return std::nullopt;
  }

  // The entry of diagonal k at this cost from the entries of the previous cost.
  Entry step(const Entry* prev, std::int64_t k) const noexcept {
    const Entry& diag = prev[k];
    const Entry& left = prev[k - 1];
    const Entry& right = prev[k + 1];
    // Start of each candidate on diagonal k, or kAbsent. A stored reach is the end of a slide,
    // so inside both sequences its bases differ and the substitution is always allowed.
    const std::int64_t sub =
        (diag.x >= 0 && diag.x < n_ && diag.x - k < m_) ? diag.x + 1 : kAbsent;
    const std::int64_t src = (left.x >= 0 && left.x < n_) ? left.x + 1 : kAbsent;
    const std::int64_t gra = (right.x >= 0 && right.x - k - 1 < m_) ? right.x : kAbsent;
    const std::int64_t best = std::max(sub, std::max(src, gra));
    if (best < 0) return Entry{};
    Entry e;
    e.x = slide(best, k);
    if (sub == best || (sub >= 0 && reaches(sub, best, k))) {
      const std::int64_t x = diag.x;
      e.substituted = diag.substituted + 1;
      e.graph_ambiguous = diag.graph_ambiguous + (ambiguous_[g_[x - k]] && !ambiguous_[s_[x]]);
    } else if (src == best || (src >= 0 && reaches(src, best, k))) {
      e.substituted = left.substituted;
      e.graph_ambiguous = left.graph_ambiguous;
    } else {
      e.substituted = right.substituted;
      e.graph_ambiguous = right.graph_ambiguous + ambiguous_[g_[right.x - k - 1]];
    }
    return e;
  }

  AlignmentResult finish(std::int64_t d, const Entry& e) const {
    const auto cost = static_cast<std::uint64_t>(d);
    EditCounts c;
    c.substituted = e.substituted;
    // (cost - substituted) = source_only + graph_only and t = source_only - graph_only.
    c.source_only = static_cast<std::uint64_t>((d - e.substituted + t_) / 2);
    c.graph_only = cost - c.substituted - c.source_only;
    c.matched = static_cast<std::uint64_t>(n_) - c.substituted - c.source_only;
    c.ambiguous_columns =
        count_ambiguous(s_, static_cast<std::size_t>(n_)) + e.graph_ambiguous;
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
