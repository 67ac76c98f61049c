// Every difference of a divergent identifier, through the whole engine: the rows rebuild the
// spelled sequence from the source, cost no more than an optimal alignment, lie where they were
// planted, and cover the source with the NOT_EMBEDDED and MISSING_PATH rows.
#include "engine/differences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audit_support.hpp"
#include "core/alphabet.hpp"
#include "engine/alignment.hpp"

namespace loomwise {
namespace {

using test::AuditInputs;

// Work limit for the reference alignment. It has to stay far above what the test strings need,
// because edit_distance reads the counts without checking that they are there.
constexpr std::uint64_t kUnlimited = 1'000'000'000'000ULL;

// Serves as the yardstick for cost(). Callers upper-case both strings first, so that soft-masked
// bases do not add to the distance.
std::uint64_t edit_distance(const std::string& a, const std::string& b) {
  return align(a, b, kUnlimited, nullptr).counts->edit_distance();
}

std::string upper(std::string s) {
  // The inner cast to unsigned char keeps a byte above 127 from reaching the lookup as a negative
  // value where char is signed.
  for (char& c : s) c = static_cast<char>(alphabet::upper(static_cast<unsigned char>(c)));
  return s;
}

// One traversal of a test graph: its bases cut into segments of 1 to max_segment bases, every
// third written reverse (its segment holds the reverse complement).
struct Traversal {
  std::string identifier;  // a P record's name, or "sample#hap#seq" of a W record
  std::string bases;
  // Selects a W record over a P record. A walk's identifier must hold two '#', because build_gfa
  // splits it there.
  bool walk = false;
  // When absent, build_gfa writes "*" for both the start and the end of the walk.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;  // W ranges
  // Must be at least 1: build_gfa uses it as a modulus when it draws segment lengths.
  std::size_t max_segment = 12;
};

// Segment names count on across all the traversals, so no two traversals share a segment. The seed
// decides only where the bases are cut, not what the traversals spell, and all S lines are written
// before the P and W records.
std::string build_gfa(const std::vector<Traversal>& traversals, unsigned seed) {
  std::mt19937 rng(seed);
  std::string segments, records;
  std::size_t next = 1;
  for (const Traversal& t : traversals) {
    std::string steps;
    for (std::size_t at = 0, n = 0; at < t.bases.size(); ++n) {
      // The draw is at least 1, so the loop moves forward every time, and the cap keeps the last
      // piece inside the bases. With 5 bases left and a draw of 9, the piece is 5 long.
      const std::size_t length =
          std::min<std::size_t>(1 + rng() % t.max_segment, t.bases.size() - at);
      const std::string piece = t.bases.substr(at, length);
      // Pieces 2, 5, 8 and so on, counted from 0, are reverse steps. Their segment stores the
      // reverse complement, so walking it backwards spells the piece again.
      const bool reverse = n % 3 == 2;
      const std::string name = std::to_string(next++);
      segments += "S\t" + name + "\t" + (reverse ? test::reverse_complement(piece) : piece) + "\n";
      if (t.walk) {
        // Three pieces give ">1>2<3" in a walk and "1+,2+,3-" in a path.
        steps += (reverse ? "<" : ">") + name;
      } else {
        steps += (steps.empty() ? "" : ",") + name + (reverse ? "-" : "+");
      }
      at += length;
    }
    if (t.walk) {
      // For "s#1#p1001", first is 1 and second is 3, which gives the fields "s", "1" and "p1001".
      const auto first = t.identifier.find('#');
      const auto second = t.identifier.find('#', first + 1);
      const std::string range = t.range ? std::to_string(t.range->first) + "\t" +
                                              std::to_string(t.range->second)
                                        : std::string("*\t*");
      records += "W\t" + t.identifier.substr(0, first) + "\t" +
                 t.identifier.substr(first + 1, second - first - 1) + "\t" +
                 t.identifier.substr(second + 1) + "\t" + range + "\t" + steps + "\n";
    } else {
      records += "P\t" + t.identifier + "\t" + steps + "\t*\n";
    }
  }
  return segments + records;
}

struct Run {
  AuditResult result;
};

// Turns an engine refusal into a test failure that carries the first diagnostic. A function that
// returns a value cannot use the ASSERT macros, so it hands back a default result and the caller
// has to check for the rows before reading them.
AuditResult run(const std::string& gfa, const std::string& fasta, std::uint64_t threads = 1,
                bool path_subranges = false, AuditScope scope = AuditScope::sources) {
  AuditInputs inputs(gfa, {fasta});
  AuditRequest request = inputs.request(StatisticsLevel::basic, threads);
  request.differences = true;
  request.path_subranges = path_subranges;
  request.scope = scope;
  EngineResponse response = run_engine(request, {});
  if (!response.result) {
    ADD_FAILURE() << response.diagnostics.front().message;
    return AuditResult();
  }
  return std::move(*response.result);
}

// Keeps the engine's order, on which rebuild relies. The result must come from a request with
// differences on, since the optional is read unchecked.
std::vector<Difference> rows_of(const AuditResult& r, const std::string& identifier) {
  std::vector<Difference> rows;
  for (const Difference& d : *r.differences) {
    if (d.identifier == identifier) rows.push_back(d);
  }
  return rows;
}

std::vector<TraversalSpan> spans_of(const AuditResult& r, const std::string& identifier) {
  std::vector<TraversalSpan> spans;
  for (const TraversalSpan& s : *r.traversal_spans) {
    if (s.identifier == identifier) spans.push_back(s);
  }
  return spans;
}

// These four kinds belong to a record's alignment and carry a graph side. NOT_EMBEDDED and
// MISSING_PATH rows cover source that no record spells, so rebuild must skip them.
bool is_edit(DifferenceKind kind) {
  return kind == DifferenceKind::SUBSTITUTION || kind == DifferenceKind::INSERTION ||
         kind == DifferenceKind::DELETION || kind == DifferenceKind::COMPLEX;
}

// The spelled sequence as the rows and spans describe it: each record's slice of the source
// with its rows applied, records concatenated.
std::string rebuild(const std::string& source, const std::vector<Difference>& rows,
                    const std::vector<TraversalSpan>& spans) {
  std::string out;
  for (const TraversalSpan& span : spans) {
    // Next source base still to be copied. For the source "ACGT" with a span 0-4 and a
    // substitution 1-2 by "T", the loop copies "A", adds "T" and moves to 2; the tail "GT" then
    // completes "ATGT".
    std::uint64_t at = span.source_start;
    for (const Difference& d : rows) {
      if (!is_edit(d.kind) || d.record_1based != span.record_1based) continue;
      // Rows of one record must come in source order without overlap, or the slice length below
      // would wrap around.
      EXPECT_GE(d.source_start, at);
      out += source.substr(at, d.source_start - at);
      // An absent value becomes "?", which makes the comparison with the graph fail. A deletion
      // therefore has to carry an empty string rather than no value.
      out += d.graph_bases.value_or("?");
      at = d.source_end;
    }
    out += source.substr(at, span.source_end - at);
  }
  return out;
}

// Adds up the edits the rows stand for, in the unit of edit_distance. A substitution 10-12, an
// insertion of 3 bases and a deletion of 4 cost 2 + 3 + 4 = 9; rows that are not edits cost
// nothing.
std::uint64_t cost(const std::vector<Difference>& rows) {
  std::uint64_t total = 0;
  for (const Difference& d : rows) {
    switch (d.kind) {
      case DifferenceKind::SUBSTITUTION: total += d.source_end - d.source_start; break;
      // An insertion has an empty source side, so its length can only be taken from the graph
      // side.
      case DifferenceKind::INSERTION: total += *d.graph_end - *d.graph_start; break;
      case DifferenceKind::DELETION: total += d.source_end - d.source_start; break;
      case DifferenceKind::COMPLEX:
        // A COMPLEX row replaces one stretch by another, so its price is the distance between the
        // two and not the length of either.
        total += edit_distance(upper(*d.source_bases), upper(*d.graph_bases));
        break;
      default: break;
    }
  }
  return total;
}

// Random edits of `source`: substitutions, insertions and deletions of 1 to max_indel bases.
std::string edited(const std::string& source, int edits, std::size_t max_indel, std::mt19937& rng) {
  std::string g = source;
  static const char kBases[] = "ACGT";
  for (int i = 0; i < edits; ++i) {
    // An earlier deletion can leave the string empty, where a modulus by its size would divide by
    // zero. Position 0 is still valid for the insert and the erase below.
    const std::size_t pos = g.empty() ? 0 : rng() % g.size();
    const std::size_t length = 1 + rng() % max_indel;
    switch (rng() % 3) {
      case 0:
        // Adding 1 to 3 to the base's index, modulo 4, picks one of the three other bases: C is 1,
        // and 1 + 1 + 2 = 4 wraps to A. For an N, find gives npos, npos + 1 wraps to 0, and the
        // result is A, C or G.
        if (!g.empty()) g[pos] = kBases[(std::string("ACGT").find(alphabet::upper(g[pos])) + 1 +
                                         rng() % 3) % 4];
        break;
      case 1: g.insert(pos, test::random_bases(length, rng())); break;
      // Erase stops at the end of the string, so a deletion near the end may be shorter than the
      // length drawn.
      default: g.erase(pos, length); break;
    }
  }
  return g;
}

// The pairs mix paths with walks, masked with plain sources and short with long indels. Everything
// comes from fixed seeds, so adding or moving a single draw changes all the pairs after it.
TEST(Differences, RandomPairsCostTheirEditDistanceAndRebuildTheGraph) {
  std::mt19937 rng(7);
  std::vector<Traversal> traversals;
  std::map<std::string, std::string> sources;
  std::string fasta;
  for (int i = 0; i < 120; ++i) {
    const std::string id = "p" + std::to_string(1000 + i);
    std::string source = test::random_bases(1 + rng() % 2000, rng());
    // Soft-masked stretches and runs of N on some sources.
    if (i % 4 == 1) {
      for (std::size_t k = source.size() / 3; k < source.size() / 2; ++k) {
        source[k] = static_cast<char>(source[k] - 'A' + 'a');
      }
    }
    // Above 100 bases, half the length plus 40 still lies inside the source: for 101 bases the run
    // is 50 to 90.
    if (i % 5 == 2 && source.size() > 100) source.replace(source.size() / 2, 40, 40, 'N');
    // Zero edits are possible and leave an unchanged copy, which exercises the IDENTICAL branch
    // below.
    std::string graph = edited(source, static_cast<int>(rng() % 21), i % 2 ? 10 : 3, rng);
    // A traversal without bases would be written without a single step, so it gets one base.
    if (graph.empty()) graph = "A";
    // Where the source is soft-masked as well, such as i = 9, the two sides now differ in letter
    // case alone. This must not show up as a difference.
    if (i % 6 == 3) graph = upper(graph);
    traversals.push_back(Traversal{id, graph, i % 3 == 1, std::nullopt, 1 + rng() % 20});
    if (traversals.back().walk) {
      traversals.back().identifier = "s#1#" + id;
    }
    // Keyed by the final name, so this has to come after the walk's prefix is added.
    sources[traversals.back().identifier] = source;
    fasta += ">" + traversals.back().identifier + "\n" + source + "\n";
  }
  const AuditResult r = run(build_gfa(traversals, 3), fasta);
  ASSERT_TRUE(r.differences.has_value());
  // Guards the generator: with few divergent pairs, or with a kind that hardly occurs, the checks
  // further down would pass without testing much.
  EXPECT_GT(r.counts().divergent, 100u);
  std::map<DifferenceKind, int> kinds;
  for (const Difference& d : *r.differences) ++kinds[d.kind];
  for (auto kind : {DifferenceKind::SUBSTITUTION, DifferenceKind::INSERTION,
                    DifferenceKind::DELETION, DifferenceKind::COMPLEX}) {
    EXPECT_GT(kinds[kind], 3) << difference_kind_name(kind);
  }
  for (const Traversal& t : traversals) {
    SCOPED_TRACE(t.identifier);
    const Outcome& o = test::outcome_of(r, t.identifier);
    const std::string& source = sources[t.identifier];
    const auto rows = rows_of(r, t.identifier);
    const auto spans = spans_of(r, t.identifier);
    ASSERT_EQ(spans.size(), 1u);
    // An identical traversal may still leave source uncovered, as a walk without a range that
    // stops early does, so NOT_EMBEDDED rows are allowed here and edits are not.
    if (o.status == OutcomeStatus::IDENTICAL) {
      for (const Difference& d : rows) EXPECT_EQ(d.kind, DifferenceKind::NOT_EMBEDDED);
      continue;
    }
    // Compared in upper case, because unchanged stretches come from the source in its own letter
    // case while some graphs were upper-cased.
    EXPECT_EQ(upper(rebuild(source, rows, spans)), upper(t.bases));
    // The first row is the first difference the outcome reports, at the same site.
    const auto first = std::find_if(rows.begin(), rows.end(),
                                    [](const Difference& d) { return is_edit(d.kind); });
    // Must stop the test on failure, since the iterator is dereferenced next.
    ASSERT_NE(first, rows.end());
    if (divergence_kind(o) == DivergenceKind::BASE) {
      EXPECT_EQ(first->source_start, *o.divergence_position);
      ASSERT_TRUE(first->site.has_value());
      EXPECT_EQ(first->site->segment, o.divergence_site->segment);
      EXPECT_EQ(first->site->orientation, o.divergence_site->orientation);
      EXPECT_EQ(first->site->segment_position_1based, o.divergence_site->segment_position_1based);
    }
    if (!t.walk) {
      // Left out for walks: one without a range that ends early has its uncovered source in a
      // NOT_EMBEDDED row, which costs nothing, while the distance to the whole source would count
      // those bases.
      EXPECT_EQ(cost(rows), edit_distance(upper(source), upper(t.bases)));
    }
  }
}

// Short rows of one source record, written as
// "KIND source_start-source_end graph_start-graph_end record", NA where absent.
std::string brief(const Difference& d) {
  auto o = [](const std::optional<std::uint64_t>& v) {
    return v ? std::to_string(*v) : std::string("NA");
  };
  return std::string(difference_kind_name(d.kind)) + " " + std::to_string(d.source_start) + "-" +
         std::to_string(d.source_end) + " " + o(d.graph_start) + "-" + o(d.graph_end) + " " +
         o(d.record_1based);
}

// A span reads like "W1 100-150 0-40", with " cut" at the end if its list of rows is incomplete.
std::string brief(const TraversalSpan& s) {
  return std::string(record_type_name(s.record_type)) + std::to_string(s.record_1based) + " " +
         std::to_string(s.source_start) + "-" + std::to_string(s.source_end) + " " +
         std::to_string(s.graph_start) + "-" + std::to_string(s.graph_end) +
         (s.complete ? "" : " cut");
}

// A becomes C and everything else becomes A, so the result differs from the base that was there.
// The position must lie inside the string.
std::string changed(std::string bases, std::size_t at) {
  bases[at] = bases[at] == 'A' ? 'C' : 'A';
  return bases;
}

struct ShapeCase {
  const char* name;
  std::string gfa;
  // Set for the case whose P names carry a "[start-end]" suffix.
  bool path_subranges;
  std::vector<std::string> rows;   // of identifier "x" or "s#1#x"
  std::vector<std::string> spans;
};

// The source: 300 random bases between an A at each end.
const std::string kSource = "A" + test::random_bases(298, 21) + "A";

std::string segment(const std::string& name, const std::string& bases) {
  return "S\t" + name + "\t" + bases + "\n";
}

// Coordinates are 0-based and half-open. Graph positions run on from one record to the next in
// source order, and record numbers follow that order too: in "ranged walks" the 10-100 walk is
// written second but is record 1. In "path fragments" the change at base 99 of the second piece is
// source 150 + 99 = 249 and graph 90 + 99 = 189.
std::vector<ShapeCase> shape_cases() {
  const std::string& s = kSource;
  // A path that ends early gives a DELETION of the missing end, while a walk without a range gives
  // a NOT_EMBEDDED row for it. A walk that states its range is held to it: 40 bases for 100-150
  // give DELETION 140-150. The added "CCCC" borders on an A at either end of the source, so its
  // insertion cannot slide.
  return {
      {"first base", segment("1", changed(s, 0)) + "P\tx\t1+\t*\n", false,
       {"SUBSTITUTION 0-1 0-1 1"}, {"P1 0-300 0-300"}},
      {"last base", segment("1", changed(s, 299)) + "P\tx\t1+\t*\n", false,
       {"SUBSTITUTION 299-300 299-300 1"}, {"P1 0-300 0-300"}},
      {"path short of its source",
       segment("1", s.substr(0, 200)) + segment("2", s.substr(200, 90)) + "P\tx\t1+,2+\t*\n",
       false, {"DELETION 290-300 290-290 1"}, {"P1 0-300 0-290"}},
      {"bases before the first", segment("1", "CCCC" + s) + "P\tx\t1+\t*\n", false,
       {"INSERTION 0-0 0-4 1"}, {"P1 0-300 0-304"}},
      {"bases past the last", segment("1", s + "CCCC") + "P\tx\t1+\t*\n", false,
       {"INSERTION 300-300 300-304 1"}, {"P1 0-300 0-304"}},
      {"walk without range that stops early",
       segment("1", changed(s.substr(0, 200), 50)) + "W\ts\t1\tx\t*\t*\t>1\n", false,
       {"SUBSTITUTION 50-51 50-51 1", "NOT_EMBEDDED 200-300 NA-NA NA"}, {"W1 0-200 0-200"}},
      {"ranged walks",
       segment("1", changed(s.substr(10, 90), 50)) + segment("2", s.substr(150, 100)) +
           "W\ts\t1\tx\t150\t250\t>2\nW\ts\t1\tx\t10\t100\t>1\n",
       false,
       {"NOT_EMBEDDED 0-10 NA-NA NA", "SUBSTITUTION 60-61 50-51 1",
        "NOT_EMBEDDED 100-150 NA-NA NA", "NOT_EMBEDDED 250-300 NA-NA NA"},
       {"W1 10-100 0-90", "W2 150-250 90-190"}},
      {"path fragments",
       segment("1", s.substr(10, 90)) + segment("2", changed(s.substr(150, 100), 99)) +
           "P\ts#1#x[10-100]\t1+\t*\nP\ts#1#x[150-250]\t2+\t*\n",
       true,
       {"NOT_EMBEDDED 0-10 NA-NA NA", "NOT_EMBEDDED 100-150 NA-NA NA",
        "SUBSTITUTION 249-250 189-190 2", "NOT_EMBEDDED 250-300 NA-NA NA"},
       {"P1 10-100 0-90", "P2 150-250 90-190"}},
      {"identical ranged walk", segment("1", s.substr(100, 50)) + "W\ts\t1\tx\t100\t150\t>1\n",
       false, {"NOT_EMBEDDED 0-100 NA-NA NA", "NOT_EMBEDDED 150-300 NA-NA NA"},
       {"W1 100-150 0-50"}},
      {"walk short of its range",
       segment("1", s.substr(100, 40)) + "W\ts\t1\tx\t100\t150\t>1\n", false,
       {"NOT_EMBEDDED 0-100 NA-NA NA", "DELETION 140-150 40-40 1",
        "NOT_EMBEDDED 150-300 NA-NA NA"},
       {"W1 100-150 0-40"}},
  };
}

TEST(Differences, RowsAndSpansOfEachShapeOfTraversal) {
  for (const ShapeCase& c : shape_cases()) {
    SCOPED_TRACE(c.name);
    // Every GFA here starts with an S line, so a W record is preceded by a line break. The
    // fragment case has only P records but uses the three-part name as well, hence the second
    // condition.
    const bool walk = c.gfa.find("\nW\t") != std::string::npos || c.path_subranges;
    const std::string id = walk ? "s#1#x" : "x";
    const AuditResult r = run(c.gfa, ">" + id + "\n" + kSource + "\n", 1, c.path_subranges);
    ASSERT_TRUE(r.differences.has_value());
    std::vector<std::string> rows, spans;
    std::string rebuilt;
    for (const Difference& d : *r.differences) rows.push_back(brief(d));
    for (const TraversalSpan& t : *r.traversal_spans) spans.push_back(brief(t));
    // Comparing the whole lists checks the order too, and catches any extra row.
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(spans, c.spans);
    for (const Difference& d : *r.differences) {
      EXPECT_EQ(d.identifier, id);
      EXPECT_EQ(d.source_record, id);
      if (d.kind == DifferenceKind::NOT_EMBEDDED) {
        EXPECT_FALSE(d.source_bases || d.graph_bases || d.site);
        continue;
      }
      EXPECT_EQ(*d.source_bases, kSource.substr(d.source_start, d.source_end - d.source_start));
      // The neighbouring bases exist only inside the source: SUBSTITUTION 0-1 has none before it,
      // and DELETION 290-300 has none after it.
      EXPECT_EQ(d.base_before.has_value(), d.source_start > 0);
      EXPECT_EQ(d.base_after.has_value(), d.source_end < kSource.size());
      if (d.base_after) {
        EXPECT_EQ(*d.base_after, kSource[d.source_end]);
      }
      EXPECT_TRUE(d.site.has_value());
    }
  }
}

// Where a row's graph side begins: the segment and its own coordinates, through reverse steps;
// a deletion at the graph base after its point, or before it at the end.
TEST(Differences, SitesAreGivenInSegmentCoordinates) {
  const std::string& s = kSource;
  // Source 100 to 200, so the change at offset 50 is source base 150.
  std::string middle = s.substr(100, 100);
  middle[50] = middle[50] == 'A' ? 'C' : 'A';
  const std::string gfa = segment("a", s.substr(0, 100)) +
                          segment("b", test::reverse_complement(middle)) +
                          segment("c", s.substr(200, 60)) + "P\tx\ta+,b-,c+\t*\n";
  const AuditResult r = run(gfa, ">x\n" + s + "\n");
  // Must stop the test on failure, because both rows are then read by index.
  ASSERT_EQ(r.differences->size(), 2u);
  const Difference& substitution = (*r.differences)[0];
  EXPECT_EQ(brief(substitution), "SUBSTITUTION 150-151 150-151 1");
  EXPECT_EQ(substitution.site->segment, "b");
  EXPECT_EQ(substitution.site->orientation, Orientation::reverse);
  // Segment b holds the reverse complement of 100 bases, so offset 50 of the path's reading is
  // offset 100 - 1 - 50 = 49 in the segment, or 50 counted from 1.
  EXPECT_EQ(substitution.site->segment_position_1based, 50u);
  const Difference& deletion = (*r.differences)[1];
  EXPECT_EQ(brief(deletion), "DELETION 260-300 260-260 1");
  EXPECT_EQ(deletion.site->segment, "c");
  // The path has 260 bases and the deletion lies behind the last one. With no graph base after it,
  // the site is the last base of c, its 60th.
  EXPECT_EQ(deletion.site->segment_position_1based, 60u);
}

// Source records no traversal names are MISSING_PATH rows under both scopes; rows name the
// record as the file writes it.
TEST(Differences, RecordsNoTraversalNamesAreMissingPathRows) {
  const std::string gfa = segment("1", changed(kSource.substr(0, 100), 7)) + "P\tS#1#x\t1+\t*\n";
  const std::string fasta = ">x\n" + kSource.substr(0, 100) + "\n>y\n" + kSource + "\n";
  for (AuditScope scope : {AuditScope::sources, AuditScope::graph}) {
    AuditInputs inputs(gfa, {fasta});
    AuditRequest request = inputs.request();
    // With this mode, sample and haplotype, the FASTA record "x" answers to the path "S#1#x". This
    // makes the identifier and the source record name differ, so the test can tell them apart.
    request.sources[0].mode = SourceMode::pansn;
    request.sources[0].sample = "S";
    request.sources[0].haplotype = "1";
    request.differences = true;
    request.scope = scope;
    const EngineResponse response = run_engine(request, {});
    ASSERT_TRUE(response.result.has_value());
    const std::vector<Difference>& rows = *response.result->differences;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(brief(rows[0]), "SUBSTITUTION 7-8 7-8 1");
    EXPECT_EQ(rows[0].source_record, "x");
    // The row covers the whole record. No traversal spells it, so it has no graph side and adds no
    // span.
    EXPECT_EQ(brief(rows[1]), "MISSING_PATH 0-300 NA-NA NA");
    EXPECT_EQ(rows[1].identifier, "S#1#y");
    EXPECT_EQ(rows[1].source_record, "y");
    EXPECT_FALSE(rows[1].source_bases || rows[1].base_before || rows[1].base_after);
    EXPECT_EQ(response.result->traversal_spans->size(), 1u);
  }
}

// A long source and its graph with differences planted far apart: each is one row where it was
// planted (the inverted stretch aside, which is any description as short as the alignment's).
struct Planted {
  struct Row {
    DifferenceKind kind;
    // A planted insertion has a source length of 0 and a planted deletion a graph length of 0. The
    // graph position is not kept, since a row may have moved along equal bases.
    std::uint64_t source_start, source_length, graph_length;
  };
  std::string source;
  std::string graph;
  std::vector<Row> rows;  // every planted row but the inversion's
};

// Between steps, the graph spells the source up to `at` with the differences planted so far. Each
// branch adds its graph bases, moves `at` past the source it uses up, and records the row unless
// it is the inversion.
Planted plant(std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  Planted p;
  p.source = test::random_bases(length, seed);
  std::size_t at = 0;  // next source base to copy
  std::size_t n = 0;
  auto copy_to = [&](std::size_t to) {
    p.graph += p.source.substr(at, to - at);
    at = to;
  };
  auto row = [&](DifferenceKind kind, std::size_t s0, std::size_t s1, std::size_t g0,
                 std::size_t g1) { p.rows.push_back(Planted::Row{kind, s0, s1 - s0, g1 - g0}); };
  // Sites lie 400 to 799 bases behind the end of the previous difference, which keeps neighbours
  // from merging into one row. The 12,000 bases kept in reserve leave room for the 10 kb deletion.
  for (std::size_t site = 500; site + 12'000 < length; site = at + 400 + rng() % 400, ++n) {
    copy_to(site);
    const std::size_t g = p.graph.size();
    // The three large events are tested first, because 60 is also a multiple of 3 and would
    // otherwise become a short indel.
    if (n == 20) {  // a 10 kb deletion
      row(DifferenceKind::DELETION, site, site + 10'000, g, g);
      at = site + 10'000;
    } else if (n == 40) {  // a 5 kb insertion of bases the source does not have near
      const std::string inserted = test::random_bases(5000, rng());
      p.graph += inserted;
      row(DifferenceKind::INSERTION, site, site, g, g + 5000);
    } else if (n == 60) {  // a 2 kb stretch inverted
      // Same length as the stretch it replaces, so both sides stay in step. No row is recorded
      // because the alignment may describe it in many ways.
      p.graph += test::reverse_complement(p.source.substr(site, 2000));
      at = site + 2000;
    } else if (n % 3 == 0) {  // an indel of 1 to 50 bases
      const std::size_t k = 1 + rng() % 50;
      if (n % 2 == 0) {
        p.graph += test::random_bases(k, rng());
        // Inserted bases equal to those around it could be placed elsewhere: keep it unique.
        if (p.graph.back() == p.source[site] || p.graph[g] == p.source[site - 1]) {
          // Takes the inserted bases back out. The skipped site still uses up its number, as the
          // loop's step runs on continue.
          p.graph.resize(g);
          continue;
        }
        row(DifferenceKind::INSERTION, site, site, g, g + k);
      } else {
        // A deletion can slide right if the base after it equals its first base, and left if its
        // last base equals the one before it. Deleting "AC" or "CA" from "GACA" leaves "GA" both
        // times, so such a site is skipped.
        if (p.source[site + k] == p.source[site] || p.source[site + k - 1] == p.source[site - 1]) {
          continue;
        }
        row(DifferenceKind::DELETION, site, site + k, g, g);
        at = site + k;
      }
    } else {
      p.graph += p.source[site] == 'A' ? 'C' : 'A';
      at = site + 1;
      row(DifferenceKind::SUBSTITUTION, site, site + 1, g, g + 1);
    }
  }
  copy_to(length);
  return p;
}

TEST(Differences, PlantedDifferencesAreFoundWherePlanted) {
  const Planted p = plant(400'000, 5);
  const AuditResult r =
      run(build_gfa({Traversal{"x", p.graph, false, std::nullopt, 20}}, 9), ">x\n" + p.source + "\n");
  const auto rows = rows_of(r, "x");
  const auto spans = spans_of(r, "x");
  const std::string rebuilt = rebuild(p.source, rows, spans);
  // Compared as a plain condition, so that a failure prints the first differing position and not
  // two strings of about 400,000 bases.
  EXPECT_TRUE(rebuilt == p.graph) << "differ from "
                                  << std::mismatch(rebuilt.begin(), rebuilt.end(), p.graph.begin(),
                                                   p.graph.end()).first - rebuilt.begin();
  // Each planted difference is one row of its kind and lengths, where it was planted or moved
  // along bases equal to its own (a deletion of "AC" in "ACAC" has two places).
  std::vector<bool> matched(rows.size(), false);
  for (const Planted::Row& planted : p.rows) {
    bool found = false;
    for (std::size_t i = 0; i < rows.size() && !found; ++i) {
      const Difference& d = rows[i];
      // A row can answer for one planted difference only. The kind is tested before the graph
      // positions are read, as rows that are not edits have none, and the tolerance of 60 is
      // written as sums because unsigned subtraction could wrap below zero.
      found = !matched[i] && d.kind == planted.kind &&
              d.source_end - d.source_start == planted.source_length &&
              *d.graph_end - *d.graph_start == planted.graph_length &&
              d.source_start + 60 >= planted.source_start &&
              d.source_start <= planted.source_start + 60;
      if (found) matched[i] = true;
    }
    EXPECT_TRUE(found) << difference_kind_name(planted.kind) << " at " << planted.source_start;
  }
  // The inversion's rows cost no more than its 2,000 bases.
  std::vector<Difference> others;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!matched[i]) others.push_back(rows[i]);
  }
  // Both sides of the inversion are 2,000 bases long, so pairing them base by base costs at most
  // 2,000. The lower bound below shows that the inversion was reported at all.
  EXPECT_LE(cost(others), 2000u);
  EXPECT_GT(cost(others), 500u);
  for (const Difference& d : rows) EXPECT_FALSE(d.note.has_value()) << brief(d);
}

// A list longer than kMaxDifferencesPerIdentifier is cut, says so on its last row, and marks
// its record incomplete; a pair unrelated beyond the work limit is one COMPLEX row that says so.
TEST(Differences, ListsAndRegionsAreBounded) {
  const std::size_t substitutions = kMaxDifferencesPerIdentifier + 50;
  // The last change falls at 50 + 40 * (substitutions - 1), or 40 * substitutions + 10, which is
  // still inside the source.
  const std::string source = test::random_bases(40 * substitutions + 100, 3);
  std::string graph = source;
  // Moving the string in and out of changed avoids copying the long sequence for every
  // substitution.
  for (std::size_t i = 0; i < substitutions; ++i) graph = changed(std::move(graph), 50 + 40 * i);
  const std::string unrelated_source = test::random_bases(40'000, 4);
  const std::string unrelated_graph = test::random_bases(40'000, 5);
  const AuditResult r = run(build_gfa({Traversal{"many", graph, false, std::nullopt, 30},
                                       Traversal{"unrelated", unrelated_graph, false, std::nullopt, 30}},
                                      2),
                            ">many\n" + source + "\n>unrelated\n" + unrelated_source + "\n");
  const auto rows = rows_of(r, "many");
  ASSERT_EQ(rows.size(), kMaxDifferencesPerIdentifier);
  EXPECT_EQ(rows.back().note, std::optional<std::string>(kListCutNote));
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_FALSE(rows[i].note.has_value());
  EXPECT_FALSE(spans_of(r, "many").front().complete);
  const auto unrelated = rows_of(r, "unrelated");
  ASSERT_EQ(unrelated.size(), 1u);
  // Only the kind is checked here. The exact limits of the row are left open, and the rebuild at
  // the end proves that it carries all the bases it replaces.
  EXPECT_EQ(brief(unrelated[0]).substr(0, 8), "COMPLEX ");
  EXPECT_EQ(unrelated[0].note, std::optional<std::string>(kRegionNotAlignedNote));
  // The record counts as complete although its region was not aligned: the one row still describes
  // all of it, whereas a cut list leaves differences out.
  EXPECT_TRUE(spans_of(r, "unrelated").front().complete);
  EXPECT_EQ(rebuild(unrelated_source, unrelated, spans_of(r, "unrelated")), unrelated_graph);
}

// Rows and spans are the same whatever the number of workers, and asking for them changes
// nothing else of the result.
TEST(DifferencesThreads, SameRowsWithAnyNumberOfWorkersAndTheSameOutcomesAsWithout) {
  std::mt19937 rng(11);
  std::vector<Traversal> traversals;
  std::string fasta;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "t" + std::to_string(100 + i);
    const std::string source = test::random_bases(200 + rng() % 3000, rng());
    // Every fourth traversal equals its source, so the run mixes identical and divergent outcomes.
    traversals.push_back(
        Traversal{id, i % 4 == 0 ? source : edited(source, 1 + rng() % 20, 30, rng), false,
                  std::nullopt, 1 + rng() % 15});
    // Some traversals get no source record, and some source records get no traversal, so these
    // outcomes are compared across worker counts as well.
    if (i % 7 != 3) fasta += ">" + id + "\n" + source + "\n";
    if (i % 9 == 4) fasta += ">" + id + "_extra\n" + test::random_bases(50, rng()) + "\n";
  }
  AuditInputs inputs(build_gfa(traversals, 4), {fasta});
  // Description from the basic level with one worker. The loop must visit 1 before 8, or there
  // would be nothing to compare with.
  std::vector<std::string> first;
  for (StatisticsLevel level : {StatisticsLevel::basic, StatisticsLevel::comprehensive}) {
    for (std::uint64_t threads : {1, 8}) {
      for (bool differences : {false, true}) {
        AuditRequest request = inputs.request(level, threads);
        // A small budget next to the data: one source alone has 200 to 3,199 bases.
        request.memory_bytes = 6000;
        request.differences = differences;
        const EngineResponse response = run_engine(request, {});
        ASSERT_TRUE(response.result.has_value());
        const AuditResult& r = *response.result;
        EXPECT_EQ(r.differences.has_value(), differences);
        std::vector<std::string> described = test::describe_whole(r);
        // The rows and spans are appended by hand. The last loop expects describe_whole to give
        // the same text with and without them, so it cannot be what compares them here.
        if (differences) {
          for (const Difference& d : *r.differences) {
            described.push_back(d.identifier + " " + brief(d) + " " + d.graph_bases.value_or("NA") +
                                " " + (d.site ? d.site->segment : "NA"));
          }
          for (const TraversalSpan& s : *r.traversal_spans) {
            described.push_back(s.identifier + " " + brief(s));
          }
        }
        if (level == StatisticsLevel::basic && threads == 1 && differences) first = described;
        if (level == StatisticsLevel::basic && differences) {
          EXPECT_EQ(described, first) << threads;
        }
      }
    }
  }
  // Outcomes with and without the rows, at each level.
  for (StatisticsLevel level : {StatisticsLevel::basic, StatisticsLevel::comprehensive}) {
    // Built anew for each level without the small memory budget, so both sides of the comparison
    // run under the same settings and differ only in the differences flag.
    AuditRequest request = inputs.request(level, 2);
    const auto without = test::describe_whole(*run_engine(request, {}).result);
    request.differences = true;
    EXPECT_EQ(test::describe_whole(*run_engine(request, {}).result), without);
  }
}

}  // namespace
}  // namespace loomwise
