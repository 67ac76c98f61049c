/*
 * Turns small graph and sequence texts into files and a ready AuditRequest, and turns an
 * AuditResult back into text that tests can compare. AuditInputs writes the files when it is
 * constructed, and request() then only refers to them by path, so the object has to exist before
 * the audit runs. describe_whole builds its lines from the small formatters in the unnamed
 * namespace, which write absent values as NA to keep them apart from zero.
 */
#include "audit_support.hpp"

#include <optional>

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/alphabet.hpp"

namespace loomwise::test {

AuditInputs::AuditInputs(const std::string& gfa, const std::vector<std::string>& fastas) {
  gfa_path = dir / "graph.gfa";
  write_file(gfa_path, gfa);
  // The number in the file name is the position in `fastas`, and request() lists the sources in
  // the same order, so source0.fa is the first source.
  for (std::size_t i = 0; i < fastas.size(); ++i) {
    fasta_paths.push_back(dir / ("source" + std::to_string(i) + ".fa"));
    write_file(fasta_paths.back(), fastas[i]);
  }
  temp = dir / "tmp";
  // The directory is created here because the request passes it on as temp_dir.
  std::filesystem::create_directory(temp);
}

AuditRequest AuditInputs::request(StatisticsLevel level, std::uint64_t threads) const {
  AuditRequest request;
  for (const auto& path : fasta_paths) {
    // Only the path is set; the other fields of the source, like those of the request not assigned
    // below, keep their defaults.
    SourceSpec source_spec;
    source_spec.path = path;
    request.sources.push_back(source_spec);
  }
  request.gfa = gfa_path;
  request.statistics = level;
  request.threads = threads;
  request.temp_dir = temp;
  return request;
}

// The reference points into `result`, which must outlive it, so do not pass a temporary and keep
// the reference. If an identifier occurs twice, the first outcome is returned.
const Outcome& outcome_of(const AuditResult& result, const std::string& identifier) {
  for (const Outcome& o : result.outcomes) {
    if (o.identifier == identifier) return o;
  }
  ADD_FAILURE() << "no outcome for " << identifier;
  // There is no outcome to refer to, so the test cannot go on; the failure recorded above names
  // the identifier in the test's report.
  throw std::runtime_error("no outcome for " + identifier);
}

namespace {

template <class T>
std::string opt(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string("NA");
}

std::string digests(const std::optional<SequenceDigests>& d) {
  return d ? d->sha256 + "/" + d->blake3 : std::string("NA");
}

// Values are told apart by position alone, so the order is fixed: 4 matched and 1 source-only
// base, with nothing else, give 4,0,1,0,0,0,0,0,0. A new field of BaseStatistics goes unnoticed by
// comparisons until it is added here.
std::string bases(const BaseStatistics& b) {
  return std::to_string(b.matched) + "," + std::to_string(b.substituted) + "," +
         std::to_string(b.source_only) + "," + std::to_string(b.graph_only) + "," +
         std::to_string(b.not_embedded) + "," + std::to_string(b.missing_path) + "," +
         std::to_string(b.missing_source) + "," + std::to_string(b.unaligned_divergent_source) +
         "," + std::to_string(b.unaligned_divergent_graph);
}

std::string aggregate(const Aggregate& a) {
  std::string out =
      std::to_string(a.source_sequences) + " " + std::to_string(a.graph_traversals) + " " +
      std::to_string(a.source_bases) + " " + std::to_string(a.graph_bases) + " " +
      std::to_string(a.source_ambiguous_bases) + " " + std::to_string(a.graph_ambiguous_bases) +
      " " + std::to_string(a.ambiguous_columns) + " " + std::to_string(a.edit_distance) + " " +
      std::to_string(a.aligned_columns) + " " + std::to_string(a.completed_alignments) + " " +
      std::to_string(a.unavailable_alignments) + " [" + bases(a.bases) + "]";
  // Statuses appear in the order the container yields them, so equal texts also mean equal order.
  for (const auto& [status, count] : a.statuses) {
    out += std::string(" ") + status_name(status) + "=" + std::to_string(count);
  }
  return out;
}

}  // namespace

// Outcomes are written in the order of the result and are not sorted, so two results that hold the
// same outcomes in a different order compare as different.
std::vector<std::string> describe_whole(const AuditResult& result) {
  std::vector<std::string> lines;
  for (const Outcome& o : result.outcomes) {
    std::string line = o.identifier + " " + status_name(o.status) + " src=" + opt(o.source_index);
    line += " type=" + (o.record_type ? std::string(record_type_name(*o.record_type)) : "NA");
    line += " len=" + std::to_string(o.source_length) + "/" + std::to_string(o.graph_length);
    line += " at=" + opt(o.divergence_position);
    // Structured fields such as this one are left out altogether when absent, while single values
    // print NA; either way a missing value changes the line.
    if (o.divergence_site) {
      const DivergenceSite& s = *o.divergence_site;
      // Forward on segment s1, at traversal position 5 and segment position 2, reads site=s1+:5:2.
      line += " site=" + s.segment + (s.orientation == Orientation::forward ? "+" : "-") + ":" +
              std::to_string(s.traversal_position_1based) + ":" +
              std::to_string(s.segment_position_1based);
    }
    if (o.source_range) {
      line += " range=" + std::to_string(o.source_range->start) + "-" +
              std::to_string(o.source_range->end);
    }
    if (o.range_lengths) {
      line += " lengths=" + std::to_string(o.range_lengths->range_length) + "/" +
              std::to_string(o.range_lengths->walk_length);
    }
    line += " mismatch=" + opt(o.range_mismatch_position);
    line += " addressed=" + std::to_string(o.addressed_source_bases);
    line += " gamb=" + std::to_string(o.graph_ambiguous_bases);
    line += " s=" + digests(o.source_digests) + " a=" + digests(o.addressed_source_digests) +
            " g=" + digests(o.graph_digests);
    if (o.comparison) {
      const ComparisonSummary& c = *o.comparison;
      line += " summary=" + std::to_string(c.source_bases) + "," + std::to_string(c.graph_bases) +
              "," + std::to_string(c.source_ambiguous_bases) + "," +
              std::to_string(c.graph_ambiguous_bases) + "," + std::to_string(c.ambiguous_columns) +
              "," + opt(c.length_delta) + "," + alignment_status_name(c.alignment_status) + "," +
              opt(c.edit_distance) + " [" + bases(c.bases) + "]";
    }
    lines.push_back(line);
  }
  // These totals come from the result's own counts() and not from the lines above, so an error in
  // that method shows up as well.
  const StatusCounts counts = result.counts();
  lines.push_back("counts " + std::to_string(counts.identical) + " " +
                  std::to_string(counts.divergent) + " " + std::to_string(counts.missing_path) +
                  " " + std::to_string(counts.missing_source));
  // Without statistics no such lines are added, so a result that has them never equals one that
  // does not.
  if (result.statistics) {
    const AggregateStatistics& st = *result.statistics;
    lines.push_back("global " + aggregate(st.global));
    // The index is written out, so that totals credited to the wrong source show up as a
    // difference.
    for (std::size_t i = 0; i < st.by_source.size(); ++i) {
      lines.push_back("source " + std::to_string(i) + " " + aggregate(st.by_source[i]));
    }
    for (const auto& [type, a] : st.by_record_type) {
      lines.push_back(std::string("type ") + record_type_name(type) + " " + aggregate(a));
    }
  }
  lines.push_back("telemetry " + std::to_string(result.telemetry.limit_bytes) + " " +
                  std::to_string(result.telemetry.oversized_contigs));
  return lines;
}

std::string reverse_complement(const std::string& bases) {
  // The output needs its full length beforehand, because the call below receives only a raw
  // pointer to write through.
  std::string out(bases.size(), '\0');
  if (!alphabet::reverse_complement(bases.data(), bases.size(), out.data())) {
    throw std::runtime_error("no complement");
  }
  return out;
}

}  // namespace loomwise::test
