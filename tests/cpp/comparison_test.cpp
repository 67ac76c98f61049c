// One identifier at a time through the whole engine: where the first difference lies, how it is
// classified, what is hashed, and the comparison summary.
#include "engine/comparison.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit_support.hpp"
#include "engine/sequence_hasher.hpp"

namespace loomwise {
namespace {

using test::AuditInputs;
using test::outcome_of;

// What one outcome must show. The position counts along the source sequence, while the site counts
// within a single step and its segment, so the two differ as soon as the path has more than one
// step or the walk starts past 0.
struct Expected {
  OutcomeStatus status;
  std::optional<DivergenceKind> kind;
  std::optional<std::uint64_t> position;  // 0-based
  // Site of a BASE difference: segment, orientation, 1-based positions in step and segment.
  std::string segment;
  Orientation orientation = Orientation::forward;
  std::uint64_t traversal_position = 0;
  std::uint64_t segment_position = 0;
  std::optional<RangeLengths> range_lengths;
};

// The empty site and zero positions are fillers: the test reads the site only for BASE and the
// lengths only for RANGE_LENGTH. Kind and position are compared in each case, so here both must be
// absent.
Expected identical() { return Expected{OutcomeStatus::IDENTICAL, {}, {}, "", {}, 0, 0, {}}; }
Expected base(std::uint64_t position, const char* segment, Orientation orientation,
              std::uint64_t traversal_position, std::uint64_t segment_position) {
  return Expected{OutcomeStatus::DIVERGENT, DivergenceKind::BASE, position, segment, orientation,
                  traversal_position,       segment_position,     {}};
}
// For a path that stops while its source goes on; the position is the number of bases the path
// spelled, and there is no site because no graph base lies there.
Expected end(std::uint64_t position) {
  return Expected{OutcomeStatus::DIVERGENT, DivergenceKind::END, position, "", {}, 0, 0, {}};
}
// The position is the start of the range plus the shorter of the two lengths. A walk of 90 bases
// over 100 to 200 gives 190, and one of 105 bases over the same range gives 200, the end of the
// range.
Expected range_mismatch(std::uint64_t position, std::uint64_t range_length,
                        std::uint64_t walk_length) {
  return Expected{OutcomeStatus::DIVERGENT,
                  DivergenceKind::RANGE_LENGTH,
                  position,
                  "",
                  {},
                  0,
                  0,
                  RangeLengths{range_length, walk_length}};
}

struct Case {
  const char* name;
  std::string gfa;
  std::string fasta;
  Expected expected;  // for identifier "x"
};

const std::string kTen = "ACGTTGCAAC";  // segment 1
// 300 bases, whatever the name suggests. Cases cut slices from it up to offset 205, and the memory
// test relies on the full length, so shortening it would break both.
const std::string kSource100 = test::random_bases(300, 11);

std::string s_line(const std::string& name, const std::string& bases) {
  return "S\t" + name + "\t" + bases + "\n";
}

// Builds small graphs with one identifier each, so that a case isolates one kind of difference.
// Bases are changed with the same idiom throughout: an A becomes C and anything else becomes A,
// which guarantees a real change whatever the random base was.
std::vector<Case> divergence_cases() {
  std::string reversed_source = test::reverse_complement(kTen);
  // Offset 0 of a reverse step reads the last base of the segment, so the expected site is
  // position 1 in the step but position 10 in the ten-base segment.
  reversed_source[0] = reversed_source[0] == 'A' ? 'C' : 'A';
  std::string changed = kTen + "GGCC";
  // Index 12 is past the ten bases of segment 1, so it is the third base of segment 2: 12 - 10 + 1
  // = 3.
  changed[12] = 'A';
  const std::string range = kSource100.substr(100, 100);
  // A segment spelled in several pieces, changed in its second piece at offset 100,000 of the
  // step, read forward and reverse.
  const std::string long_segment = test::random_bases(150'000, 5);
  std::string long_forward = kTen + long_segment;
  // The 10 skips the first segment. The change lands at 100,010 in the source and at 100,001,
  // counted from 1, in both the step and the segment.
  long_forward[10 + 100'000] = long_forward[10 + 100'000] == 'A' ? 'C' : 'A';
  std::string long_reverse = kTen + test::reverse_complement(long_segment);
  // The step position is again 100,001, but the step reads the segment backwards, so the segment
  // position is 150,000 - 100,000 = 50,000.
  long_reverse[10 + 100'000] = long_reverse[10 + 100'000] == 'A' ? 'C' : 'A';
  // Segments of every size the comparison gathers differently: 1 to 3, 4 to 7, 8 to 16 and
  // more bases; the last base of the last one differs.
  std::string sizes_gfa;
  std::string sizes_path;
  std::string sizes_source;
  const std::vector<std::size_t> sizes{1, 2, 3, 4, 7, 8, 16, 17};
  // Slices start 20 bases apart and the longest has 17, so no two overlap. The sizes add up to 58,
  // which puts the changed last base at position 57, base 17 of segment 8.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string bases = kSource100.substr(i * 20, sizes[i]);
    sizes_gfa += s_line(std::to_string(i + 1), bases);
    sizes_path += (i == 0 ? "" : ",") + std::to_string(i + 1) + "+";
    sizes_source += bases;
  }
  sizes_source.back() = sizes_source.back() == 'A' ? 'C' : 'A';
  // The table also fixes which kind wins. A path with bases left after the source ends is a BASE
  // difference, because the extra graph base has a site to name; only a path that stops early is
  // END. An unranged walk that stops early is identical instead. N is an ordinary letter here: it
  // differs from A and equals n.
  return {
      {"base in the last of segments of 1 to 17 bases", sizes_gfa + "P\tx\t" + sizes_path + "\t*\n",
       ">x\n" + sizes_source + "\n",
       base(sizes_source.size() - 1, "8", Orientation::forward, 17, 17)},
      {"base in a later piece of a long forward step",
       s_line("1", kTen) + s_line("2", long_segment) + "P\tx\t1+,2+\t*\n",
       ">x\n" + long_forward + "\n", base(100'010, "2", Orientation::forward, 100'001, 100'001)},
      {"base in a later piece of a long reverse step",
       s_line("1", kTen) + s_line("2", long_segment) + "P\tx\t1+,2-\t*\n",
       ">x\n" + long_reverse + "\n", base(100'010, "2", Orientation::reverse, 100'001, 50'000)},
      {"identical path", s_line("1", kTen) + s_line("2", "GGCC") + "P\tx\t1+,2+\t*\n",
       ">x\n" + kTen + "GGCC\n", identical()},
      {"base in a forward step", s_line("1", kTen) + s_line("2", "GGCC") + "P\tx\t1+,2+\t*\n",
       ">x\n" + changed + "\n", base(12, "2", Orientation::forward, 3, 3)},
      // The site names the segment as the step wrote it, whether the reader kept the steps
      // looked up (numbers, a prefix and a number, any other text) or as text (a number written
      // with leading zeros, a segment defined after the path).
      {"base in a segment named by a prefix and a number",
       s_line("c1_1", kTen) + s_line("c1_2", "GGCC") + "P\tx\tc1_1+,c1_2+\t*\n",
       ">x\n" + changed + "\n", base(12, "c1_2", Orientation::forward, 3, 3)},
      {"base in a segment named by other text",
       s_line("left", kTen) + s_line("right.2a", "GGCC") + "P\tx\tleft+,right.2a+\t*\n",
       ">x\n" + changed + "\n", base(12, "right.2a", Orientation::forward, 3, 3)},
      {"base in a segment named with leading zeros",
       s_line("1", kTen) + s_line("2", "GGCC") + "P\tx\t1+,002+\t*\n", ">x\n" + changed + "\n",
       base(12, "002", Orientation::forward, 3, 3)},
      {"base in a segment defined after its path",
       "P\tx\t1+,2+\t*\n" + s_line("1", kTen) + s_line("2", "GGCC"), ">x\n" + changed + "\n",
       base(12, "2", Orientation::forward, 3, 3)},
      {"base at offset 0 of a reverse step", s_line("1", kTen) + "P\tx\t1-\t*\n",
       ">x\n" + reversed_source + "\n", base(0, "1", Orientation::reverse, 1, 10)},
      {"path two bases short", s_line("1", kTen) + "P\tx\t1+\t*\n", ">x\n" + kTen + "AC\n",
       end(10)},
      {"path one base long", s_line("1", kTen) + "P\tx\t1+\t*\n", ">x\n" + kTen.substr(0, 9) + "\n",
       base(9, "1", Orientation::forward, 10, 10)},
      {"lower-case source", s_line("1", kTen) + "P\tx\t1+\t*\n", ">x\nacgttgcaac\n", identical()},
      {"N against A", s_line("1", "ANGT") + "P\tx\t1+\t*\n", ">x\nAAGT\n",
       base(1, "1", Orientation::forward, 2, 2)},
      {"N against n", s_line("1", "ANGT") + "P\tx\t1+\t*\n", ">x\nAnGT\n", identical()},
      {"walk short of its range", s_line("1", range.substr(0, 90)) + "W\ts\t1\tc\t100\t200\t>1\n",
       ">s#1#c\n" + kSource100 + "\n", range_mismatch(190, 100, 90)},
      {"walk beyond its range",
       s_line("1", range) + s_line("2", kSource100.substr(200, 5)) + "W\ts\t1\tc\t100\t200\t>1>2\n",
       ">s#1#c\n" + kSource100 + "\n", range_mismatch(200, 100, 105)},
      // Both walks miss their range lengths: the first mismatch is the one reported, with its
      // own lengths.
      {"two short ranged walks",
       s_line("1", kSource100.substr(0, 8)) + s_line("2", kSource100.substr(20, 5)) +
           "W\ts\t1\tc\t0\t10\t>1\nW\ts\t1\tc\t20\t30\t>2\n",
       ">s#1#c\n" + kSource100 + "\n", range_mismatch(8, 10, 8)},
      {"unranged walk spelling a prefix",
       s_line("1", kSource100.substr(0, 40)) + "W\ts\t1\tc\t*\t*\t>1\n",
       ">s#1#c\n" + kSource100.substr(0, 50) + "\n", identical()},
  };
}

TEST(Comparison, DivergenceKindsPositionsAndSites) {
  for (const Case& c : divergence_cases()) {
    SCOPED_TRACE(c.name);
    AuditInputs inputs(c.gfa, {c.fasta});
    const EngineResponse response = run_engine(inputs.request(), {});
    ASSERT_TRUE(response.result.has_value());
    // Two walks of the same sample, haplotype and sequence name must merge into one outcome, as
    // the case with two short walks shows.
    ASSERT_EQ(response.result->outcomes.size(), 1u);
    // Taken by place, not by name, because the walk cases have the identifier s#1#c while the path
    // cases have x.
    const Outcome& o = response.result->outcomes.front();
    const Expected& e = c.expected;
    EXPECT_EQ(o.status, e.status);
    EXPECT_EQ(divergence_kind(o), e.kind);
    EXPECT_EQ(o.divergence_position, e.position);
    if (e.kind == DivergenceKind::BASE) {
      // Asserted, not just expected, since the lines below read through the optional.
      ASSERT_TRUE(o.divergence_site.has_value());
      EXPECT_EQ(o.divergence_site->segment, e.segment);
      EXPECT_EQ(o.divergence_site->orientation, e.orientation);
      EXPECT_EQ(o.divergence_site->traversal_position_1based, e.traversal_position);
      EXPECT_EQ(o.divergence_site->segment_position_1based, e.segment_position);
    }
    if (e.kind == DivergenceKind::RANGE_LENGTH) {
      ASSERT_TRUE(o.range_lengths.has_value());
      EXPECT_EQ(o.range_lengths->range_length, e.range_lengths->range_length);
      EXPECT_EQ(o.range_lengths->walk_length, e.range_lengths->walk_length);
    }
    // The graph is hashed as spelled, the source as read, both upper-cased.
    if (e.status == OutcomeStatus::IDENTICAL && o.record_type == RecordType::path) {
      EXPECT_EQ(o.graph_digests->sha256, o.source_digests->sha256);
      EXPECT_EQ(o.graph_digests->blake3, o.source_digests->blake3);
    }
  }
}

TEST(Comparison, LowerCaseSourceHasTheDigestsOfItsUpperCase) {
  AuditInputs inputs(s_line("1", kTen) + "P\tx\t1+\t*\n", {">x\nacgttgcaac\n"});
  const EngineResponse response = run_engine(inputs.request(), {});
  const Outcome& o = outcome_of(*response.result, "x");
  // Computed from the upper-case literal and not taken from the outcome, so the test would notice
  // if both sides were hashed in lower case.
  const SequenceDigests upper = sequence_digest(kTen);
  EXPECT_EQ(o.source_digests->sha256, upper.sha256);
  EXPECT_EQ(o.graph_digests->blake3, upper.blake3);
  // An unranged path addresses its whole source, so this digest must equal the one of the full
  // record.
  EXPECT_EQ(o.addressed_source_digests->sha256, upper.sha256);
}

TEST(Comparison, RangedWalksAddressTheirSlicesOnly) {
  const std::string source = kSource100.substr(0, 50);
  // The walk over 20 to 30 is written before the one over 0 to 10, so the digests below also show
  // that slices are joined by their start and not in file order.
  AuditInputs inputs(s_line("1", source.substr(0, 10)) + s_line("2", source.substr(20, 10)) +
                         "W\ts\t1\tc\t20\t30\t>2\nW\ts\t1\tc\t0\t10\t>1\n",
                     {">s#1#c\n" + source + "\n"});
  const EngineResponse response = run_engine(inputs.request(StatisticsLevel::comprehensive), {});
  const Outcome& o = outcome_of(*response.result, "s#1#c");
  EXPECT_EQ(o.status, OutcomeStatus::IDENTICAL);
  EXPECT_EQ(o.addressed_source_bases, 20u);
  ASSERT_TRUE(o.source_range.has_value());
  EXPECT_EQ(o.source_range->start, 0u);
  // The range runs from the lowest start to the highest end and so includes the gap from 10 to 20,
  // although only 20 bases are addressed.
  EXPECT_EQ(o.source_range->end, 30u);
  const std::string addressed = source.substr(0, 10) + source.substr(20, 10);
  EXPECT_EQ(o.addressed_source_digests->sha256, sequence_digest(addressed).sha256);
  EXPECT_EQ(o.graph_digests->sha256, sequence_digest(addressed).sha256);
  EXPECT_EQ(o.source_digests->sha256, sequence_digest(source).sha256);
  ASSERT_TRUE(o.comparison.has_value());
  // 50 source bases less the 20 addressed: 10 in the gap between the walks and 20 after the last
  // one.
  EXPECT_EQ(o.comparison->bases.not_embedded, 30u);
  // The delta is measured against the addressed bases, 20 against 20, and not against the 50 of
  // the full source.
  EXPECT_EQ(o.comparison->length_delta, 0);
  EXPECT_EQ(o.comparison->bases.matched, 20u);
}

// With path subranges, P records "c[start-end]" are compared exactly as the W records
// "s 1 c start end" of the same steps would be: only the record type differs.
TEST(Comparison, PathFragmentsCompareLikeRangedWalks) {
  // The length of the bases may differ from end - start on purpose; that is how the cases outside
  // their range are made.
  struct Piece {
    std::uint64_t start;
    std::uint64_t end;
    std::string bases;
  };
  struct FragmentCase {
    const char* name;
    std::vector<Piece> pieces;  // in file order
    OutcomeStatus status;
  };
  const std::string source = kSource100.substr(0, 60);
  std::string changed = source.substr(20, 10);
  // The fourth base of the slice that starts at 20, so the difference lies at source position 23.
  changed[3] = changed[3] == 'A' ? 'C' : 'A';
  const FragmentCase cases[] = {
      {"one fragment", {{10, 30, source.substr(10, 20)}}, OutcomeStatus::IDENTICAL},
      {"two fragments with a gap",
       {{0, 10, source.substr(0, 10)}, {30, 45, source.substr(30, 15)}},
       OutcomeStatus::IDENTICAL},
      {"fragments out of file order",
       {{30, 45, source.substr(30, 15)}, {0, 10, source.substr(0, 10)}},
       OutcomeStatus::IDENTICAL},
      {"changed base",
       {{0, 10, source.substr(0, 10)}, {20, 30, changed}},
       OutcomeStatus::DIVERGENT},
      {"short of its range", {{0, 10, source.substr(0, 8)}}, OutcomeStatus::DIVERGENT},
      {"beyond its range", {{50, 55, source.substr(50, 8)}}, OutcomeStatus::DIVERGENT},
      {"whole source", {{0, 60, source}}, OutcomeStatus::IDENTICAL},
  };
  for (const FragmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string segments, walks, paths;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const Piece& piece = c.pieces[i];
      const std::string segment = std::to_string(i + 1);
      const std::string range = std::to_string(piece.start) + "\t" + std::to_string(piece.end);
      // Both graphs get the same segment lines and differ only in their traversal records, so a
      // difference between the outcomes can only come from how those records are read.
      segments += s_line(segment, piece.bases);
      walks += "W\ts\t1\tc\t" + range + "\t>" + segment + "\n";
      paths += "P\ts#1#c[" + std::to_string(piece.start) + "-" + std::to_string(piece.end) + "]\t" +
               segment + "+\t*\n";
    }
    const std::string fasta = ">s#1#c\n" + source + "\n";
    AuditInputs walk_inputs(segments + walks, {fasta});
    const EngineResponse walk_response =
        run_engine(walk_inputs.request(StatisticsLevel::comprehensive), {});
    AuditInputs path_inputs(segments + paths, {fasta});
    AuditRequest request = path_inputs.request(StatisticsLevel::comprehensive);
    request.path_subranges = true;
    const EngineResponse path_response = run_engine(request, {});
    ASSERT_TRUE(walk_response.result.has_value());
    ASSERT_TRUE(path_response.result.has_value()) << path_response.diagnostics.front().message;
    ASSERT_EQ(path_response.result->outcomes.size(), 1u);
    const Outcome& w = outcome_of(*walk_response.result, "s#1#c");
    const Outcome& p = outcome_of(*path_response.result, "s#1#c");
    EXPECT_EQ(w.record_type, RecordType::walk);
    EXPECT_EQ(p.record_type, RecordType::path);
    // The status is also checked against the table, since comparing the two outcomes alone would
    // accept the same wrong answer from both.
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.status, w.status);
    EXPECT_EQ(divergence_kind(p), divergence_kind(w));
    EXPECT_EQ(p.divergence_position, w.divergence_position);
    EXPECT_EQ(p.divergence_site.has_value(), w.divergence_site.has_value());
    // The line above already fails when only one side has a site; this guard merely keeps that
    // failure from reading an empty optional. The range lengths below are handled the same way.
    if (p.divergence_site && w.divergence_site) {
      EXPECT_EQ(p.divergence_site->segment, w.divergence_site->segment);
      EXPECT_EQ(p.divergence_site->traversal_position_1based,
                w.divergence_site->traversal_position_1based);
      EXPECT_EQ(p.divergence_site->segment_position_1based,
                w.divergence_site->segment_position_1based);
    }
    EXPECT_EQ(p.range_lengths.has_value(), w.range_lengths.has_value());
    if (p.range_lengths && w.range_lengths) {
      EXPECT_EQ(p.range_lengths->range_length, w.range_lengths->range_length);
      EXPECT_EQ(p.range_lengths->walk_length, w.range_lengths->walk_length);
    }
    EXPECT_EQ(p.range_mismatch_position, w.range_mismatch_position);
    ASSERT_TRUE(p.source_range.has_value());
    EXPECT_EQ(p.source_range->start, w.source_range->start);
    EXPECT_EQ(p.source_range->end, w.source_range->end);
    EXPECT_EQ(p.graph_length, w.graph_length);
    EXPECT_EQ(p.addressed_source_bases, w.addressed_source_bases);
    EXPECT_EQ(p.addressed_source_digests->sha256, w.addressed_source_digests->sha256);
    EXPECT_EQ(p.graph_digests->blake3, w.graph_digests->blake3);
    // The summaries are read without a check, which is why both requests ask for comprehensive
    // statistics.
    const ComparisonSummary& ps = *p.comparison;
    const ComparisonSummary& ws = *w.comparison;
    EXPECT_EQ(ps.alignment_status, ws.alignment_status);
    EXPECT_EQ(ps.edit_distance, ws.edit_distance);
    EXPECT_EQ(ps.length_delta, ws.length_delta);
    EXPECT_EQ(ps.bases.matched, ws.bases.matched);
    EXPECT_EQ(ps.bases.not_embedded, ws.bases.not_embedded);
  }
}

TEST(Comparison, SummariesByStatus) {
  // x identical (unranged prefix walk), d divergent, m missing path, g missing source (two
  // steps, one reverse: ACCT read backwards is AGGT).
  const std::string d_source = "ACGTNACGTA";
  AuditInputs inputs(
      s_line("1", kSource100.substr(0, 40)) + s_line("2", "ACGTNACGTT") + s_line("3", "RRAA") +
          s_line("4", "ACCT") + "W\ts\t1\tx\t*\t*\t>1\nP\td\t2+\t*\nP\tg\t3+,4-\t*\n",
      {">s#1#x\n" + kSource100.substr(0, 50) + "\n>d\n" + d_source + "\n>m\nACGNN\n"});
  const EngineResponse response = run_engine(inputs.request(StatisticsLevel::comprehensive), {});
  ASSERT_TRUE(response.result.has_value()) << response.diagnostics.front().message;
  const AuditResult& r = *response.result;

  const ComparisonSummary& x = *outcome_of(r, "s#1#x").comparison;
  EXPECT_EQ(x.alignment_status, AlignmentStatus::not_required);
  // Graph length less source length, 40 - 50. The ten bases after an unranged walk appear only
  // here and are not counted as not embedded, unlike the uncovered bases around ranged walks.
  EXPECT_EQ(x.length_delta, -10);
  EXPECT_EQ(x.bases.not_embedded, 0u);
  EXPECT_EQ(x.bases.matched, 40u);
  EXPECT_EQ(x.edit_distance, 0u);

  const Outcome& d = outcome_of(r, "d");
  EXPECT_EQ(d.status, OutcomeStatus::DIVERGENT);
  EXPECT_EQ(d.graph_ambiguous_bases, 1u);
  const ComparisonSummary& ds = *d.comparison;
  EXPECT_EQ(ds.alignment_status, AlignmentStatus::complete);
  EXPECT_EQ(ds.edit_distance, 1u);
  // Nine matches and one substitution make up the ten columns; the N pair is among the nine.
  EXPECT_EQ(ds.bases.matched, 9u);
  EXPECT_EQ(ds.bases.substituted, 1u);
  EXPECT_EQ(ds.ambiguous_columns, 1u);
  EXPECT_EQ(ds.source_ambiguous_bases, 1u);
  EXPECT_EQ(ds.length_delta, 0);
  EXPECT_EQ(d.graph_digests->sha256, sequence_digest("ACGTNACGTT").sha256);

  const Outcome& m = outcome_of(r, "m");
  EXPECT_EQ(m.status, OutcomeStatus::MISSING_PATH);
  EXPECT_FALSE(m.record_type.has_value());
  EXPECT_FALSE(m.graph_digests.has_value());
  EXPECT_EQ(m.comparison->bases.missing_path, 5u);
  EXPECT_EQ(m.comparison->source_ambiguous_bases, 2u);
  // With no traversal there is nothing to subtract from, so the delta is absent and not -5.
  EXPECT_FALSE(m.comparison->length_delta.has_value());
  EXPECT_EQ(m.comparison->alignment_status, AlignmentStatus::not_applicable);

  const Outcome& g = outcome_of(r, "g");
  EXPECT_EQ(g.status, OutcomeStatus::MISSING_SOURCE);
  EXPECT_FALSE(g.source_index.has_value());
  EXPECT_EQ(g.graph_length, 8u);
  // The two R of segment 3 count as ambiguous, so the count is not limited to N.
  EXPECT_EQ(g.graph_ambiguous_bases, 2u);
  EXPECT_EQ(g.comparison->bases.missing_source, 8u);
  EXPECT_EQ(g.graph_digests->sha256, sequence_digest("RRAAAGGT").sha256);

  // Statistics: g counts as a traversal only, m as a source only.
  const AggregateStatistics& stats = *r.statistics;
  // The sources are x, d and m; the traversals are x, d and g. Both totals are 3, but over
  // different identifiers.
  EXPECT_EQ(stats.global.source_sequences, 3u);
  EXPECT_EQ(stats.global.graph_traversals, 3u);
  EXPECT_EQ(stats.global.edit_distance, 1u);
  EXPECT_EQ(stats.global.completed_alignments, 1u);
  EXPECT_EQ(stats.by_source.size(), 1u);
  // Only x and d: g has no source record, so its traversal belongs to no source file and appears
  // in the global total alone.
  EXPECT_EQ(stats.by_source[0].graph_traversals, 2u);
  // count() tests for the key, so the status must be absent from the map and not merely zero. An
  // identifier with no traversal has no record type to be grouped under.
  EXPECT_EQ(stats.by_record_type.at(RecordType::path).statuses.count(OutcomeStatus::MISSING_PATH),
            0u);
  EXPECT_EQ(stats.by_record_type.at(RecordType::walk).statuses.count(OutcomeStatus::DIVERGENT), 0u);
  const StatusCounts counts = r.counts();
  EXPECT_EQ(counts.identical + counts.divergent + counts.missing_path + counts.missing_source,
            r.outcomes.size());
}

TEST(Comparison, CellLimitIsSharedByTheRecordsOfAnIdentifier) {
  // Two ranged walks, each one substitution away from its slice: each costs 3 cells.
  std::string source = kSource100.substr(0, 40);
  std::string first = source.substr(0, 10), second = source.substr(20, 10);
  // Each slice gets its change at its fifth base, source positions 4 and 24, so both walks need an
  // alignment and draw on the same limit.
  first[4] = first[4] == 'A' ? 'C' : 'A';
  second[4] = second[4] == 'A' ? 'C' : 'A';
  const std::string gfa =
      s_line("1", first) + s_line("2", second) + "W\ts\t1\tc\t0\t10\t>1\nW\ts\t1\tc\t20\t30\t>2\n";
  struct Limit {
    std::uint64_t cells;
    AlignmentStatus status;
  };
  // The limit is inclusive and covers the sum. With 5 cells the first walk takes 3 and leaves 2,
  // too few for the second; with 6 both fit exactly. With 0 not even the first can be aligned.
  for (const Limit& limit :
       {Limit{0, AlignmentStatus::limit_exceeded}, Limit{5, AlignmentStatus::limit_exceeded},
        Limit{6, AlignmentStatus::complete}}) {
    AuditInputs inputs(gfa, {">s#1#c\n" + source + "\n"});
    AuditRequest request = inputs.request(StatisticsLevel::comprehensive);
    request.alignment_max_cells = limit.cells;
    const EngineResponse response = run_engine(request, {});
    const ComparisonSummary& s = *outcome_of(*response.result, "s#1#c").comparison;
    EXPECT_EQ(s.alignment_status, limit.status) << limit.cells;
    if (limit.status == AlignmentStatus::complete) {
      EXPECT_EQ(s.edit_distance, 2u);
      EXPECT_EQ(s.bases.substituted, 2u);
      // The source has 40 bases and the walks address 20 of them.
      EXPECT_EQ(s.bases.not_embedded, 20u);
    } else {
      // No partial counts: the first walk's alignment is discarded.
      EXPECT_FALSE(s.edit_distance.has_value());
      EXPECT_EQ(s.bases.substituted, 0u);
      EXPECT_EQ(s.bases.matched, 0u);
      // Both ten-base slices are reported as unaligned, including the first, which had enough
      // cells when the limit was 5.
      EXPECT_EQ(s.bases.unaligned_divergent_source, 20u);
      EXPECT_EQ(s.bases.unaligned_divergent_graph, 20u);
    }
  }
}

TEST(Comparison, PairBeyondTheWholeBudgetIsNotAligned) {
  std::string source = kSource100;
  std::string graph = source;
  // One substitution would be cheap to align, so only the memory budget can be what prevents the
  // alignment.
  graph[150] = graph[150] == 'A' ? 'C' : 'A';
  AuditInputs inputs(s_line("1", graph) + "P\tx\t1+\t*\n", {">x\n" + source + "\n"});
  AuditRequest request = inputs.request(StatisticsLevel::comprehensive);
  // The pair needs 300 + 300 = 600 bytes. Keep the budget between 300 and 600 when changing the
  // sequence, or the test no longer covers this case.
  request.memory_bytes = 500;  // the source alone fits, source and graph together do not
  const EngineResponse response = run_engine(request, {});
  const Outcome& o = outcome_of(*response.result, "x");
  // The audit still returns a result: lack of memory for one pair is recorded in its alignment
  // status and in the count of unavailable alignments, and does not fail the run.
  EXPECT_EQ(o.comparison->alignment_status, AlignmentStatus::memory_limit_exceeded);
  EXPECT_FALSE(o.comparison->edit_distance.has_value());
  EXPECT_EQ(o.comparison->bases.unaligned_divergent_graph, 300u);
  EXPECT_EQ(o.comparison->source_bases, 300u);
  EXPECT_EQ(response.result->statistics->global.unavailable_alignments, 1u);
}

}  // namespace
}  // namespace loomwise
