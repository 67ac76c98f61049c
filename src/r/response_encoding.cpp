/*
 * Turns the engine's response into the nested R list that the audit entry point returns.
 * encode_response picks one of two shapes, "invalid" or "completed", by whether the response holds
 * a result, and fills it from one helper per engine structure. The outcomes table takes its column
 * numbers, names and types from a single macro list, so an empty vector of outcomes still yields
 * the full schema. Throughout, counts become doubles and absent optional values become NA, which
 * keeps them apart from a real zero or an empty string.
 */
#include "r/response_encoding.hpp"

#include <string>
#include <vector>

#include "r/conversions.hpp"

namespace loomwise::r {
namespace {

using Rcpp::CharacterVector;
using Rcpp::List;
using Rcpp::Named;
using Rcpp::NumericVector;

// R has no 64-bit integer type, so counts travel as doubles. They are exact up to 2^53
// (9007199254740992); above that neighbouring counts can merge, as 2^53 + 1 comes out as 2^53.
double num(std::uint64_t value) { return static_cast<double>(value); }

// A character vector of length one. The bare NA_STRING is only an element of such a vector and
// could not stand in a list by itself.
SEXP na_text() { return CharacterVector::create(NA_STRING); }

// visible_text gives one element, so it is wrapped into a vector to become a list member. An empty
// string that is present stays "" and does not turn into NA.
SEXP optional_text(const std::optional<std::string>& value) {
  return value ? Rf_ScalarString(visible_text(*value)) : na_text();
}

// Both cases give a double, so the R type is the same whether or not there is a value: 0 stays 0,
// and only absence is NA.
SEXP optional_number(const std::optional<std::uint64_t>& value) {
  return Rcpp::wrap(value ? num(*value) : NA_REAL);
}

// Builds a list with the same nine names for every diagnostic. Fields that do not apply are NA
// rather than left out, so R code can read any of them without first testing that it exists.
List encode_diagnostic(const Diagnostic& d) {
  // An empty map still gives a list with a (zero-length) names attribute.
  List details(d.details.size());
  CharacterVector detail_names(d.details.size());
  R_xlen_t i = 0;
  // The one counter i places a key and its value at the same position, which is what ties each
  // name to its detail once the names attribute is set below.
  for (const auto& [key, value] : d.details) {
    detail_names[i] = key;
    // A list member must be a whole R vector, hence the wrapping. The name above is an element of
    // a character vector and needs none.
    details[i] = Rf_ScalarString(visible_text(value));
    ++i;
  }
  details.attr("names") = detail_names;
  return List::create(Named("category") = category_name(d.category), Named("code") = d.code,
                      Named("message") = d.message,
                      Named("path") = d.path ? Rcpp::wrap(path_text(*d.path)) : na_text(),
                      Named("line") = optional_number(d.line),
                      Named("identifier") = optional_text(d.identifier),
                      Named("position") = optional_number(d.position),
                      Named("symbol") = optional_text(d.symbol), Named("details") = details);
}

// An unnamed list in the order the diagnostics were raised in the vector; no diagnostics give an
// empty list, not NULL.
List encode_diagnostics(const std::vector<Diagnostic>& diagnostics) {
  List out(diagnostics.size());
  for (std::size_t i = 0; i < diagnostics.size(); ++i) out[i] = encode_diagnostic(diagnostics[i]);
  return out;
}

// A status that never occurred may have no entry in the map. Looking it up with find reports it as
// 0 and leaves the constant aggregate untouched.
std::uint64_t status_count(const Aggregate& a, OutcomeStatus status) {
  const auto it = a.statuses.find(status);
  return it == a.statuses.end() ? 0 : it->second;
}

// Used alike for the global, per-source and per-record-type figures, so the three have one shape
// in R. A name changed here changes in all of them.
List encode_aggregate(const Aggregate& a) {
  const BaseStatistics& b = a.bases;
  List bases = List::create(
      Named("matched") = num(b.matched), Named("substituted") = num(b.substituted),
      Named("source_only") = num(b.source_only), Named("graph_only") = num(b.graph_only),
      Named("not_embedded") = num(b.not_embedded), Named("missing_path") = num(b.missing_path),
      Named("missing_source") = num(b.missing_source),
      Named("unaligned_divergent_source") = num(b.unaligned_divergent_source),
      Named("unaligned_divergent_graph") = num(b.unaligned_divergent_graph));
  // The four statuses are spelled out rather than taken from the map, so all four names are there
  // even at zero. A status added to the enumeration needs an entry here and in the summary of
  // encode_response.
  List statuses =
      List::create(Named("identical") = num(status_count(a, OutcomeStatus::IDENTICAL)),
                   Named("divergent") = num(status_count(a, OutcomeStatus::DIVERGENT)),
                   Named("missing_path") = num(status_count(a, OutcomeStatus::MISSING_PATH)),
                   Named("missing_source") = num(status_count(a, OutcomeStatus::MISSING_SOURCE)));
  // List::create takes at most 20 arguments; 13 fit.
  return List::create(Named("source_sequences") = num(a.source_sequences),
                      Named("graph_traversals") = num(a.graph_traversals),
                      Named("source_bases") = num(a.source_bases),
                      Named("graph_bases") = num(a.graph_bases),
                      Named("source_ambiguous_bases") = num(a.source_ambiguous_bases),
                      Named("graph_ambiguous_bases") = num(a.graph_ambiguous_bases),
                      Named("ambiguous_columns") = num(a.ambiguous_columns),
                      Named("edit_distance") = num(a.edit_distance),
                      Named("aligned_columns") = num(a.aligned_columns),
                      Named("completed_alignments") = num(a.completed_alignments),
                      Named("unavailable_alignments") = num(a.unavailable_alignments),
                      Named("bases") = bases, Named("statuses") = statuses);
}

// by_source is read by position: engine entry 0 is element 1 in R and has no name. by_record_type
// is read by name and holds only the types that have an entry in the map.
List encode_statistics(const AggregateStatistics& s) {
  List by_source(s.by_source.size());
  for (std::size_t i = 0; i < s.by_source.size(); ++i)
    by_source[i] = encode_aggregate(s.by_source[i]);
  List by_type(s.by_record_type.size());
  CharacterVector type_names(s.by_record_type.size());
  R_xlen_t i = 0;
  for (const auto& [type, aggregate] : s.by_record_type) {
    by_type[i] = encode_aggregate(aggregate);
    type_names[i] = record_type_name(type);
    ++i;
  }
  by_type.attr("names") = type_names;
  return List::create(Named("global") = encode_aggregate(s.global), Named("by_source") = by_source,
                      Named("by_record_type") = by_type);
}

// The 41 columns of the outcomes table, in order, each with its R type: the one list from
// which the column numbers, names and types all come.
#define LOOMWISE_OUTCOME_COLUMNS(X)     \
  X(identifier, true)                   \
  X(source_index, false)                \
  X(status, true)                       \
  X(record_type, true)                  \
  X(source_start_0based, false)         \
  X(source_end_0based_exclusive, false) \
  X(source_length, false)               \
  X(graph_length, false)                \
  X(addressed_source_bases, false)      \
  X(divergence_kind, true)              \
  X(source_position_1based, false)      \
  X(graph_position_1based, false)       \
  X(segment, true)                      \
  X(orientation, true)                  \
  X(traversal_position_1based, false)   \
  X(segment_position_1based, false)     \
  X(range_length, false)                \
  X(walk_length, false)                 \
  X(source_sha256, true)                \
  X(addressed_source_sha256, true)      \
  X(graph_sha256, true)                 \
  X(source_blake3, true)                \
  X(addressed_source_blake3, true)      \
  X(graph_blake3, true)                 \
  X(source_ambiguous_bases, false)      \
  X(graph_ambiguous_bases, false)       \
  X(ambiguous_columns, false)           \
  X(length_delta, false)                \
  X(matched, false)                     \
  X(substituted, false)                 \
  X(source_only, false)                 \
  X(graph_only, false)                  \
  X(not_embedded, false)                \
  X(missing_path_bases, false)          \
  X(missing_source_bases, false)        \
  X(unaligned_divergent_source, false)  \
  X(unaligned_divergent_graph, false)   \
  X(edit_distance, false)               \
  X(alignment_status, true)             \
  X(embedded_bases, false)              \
  X(bases_past_source_end, false)

namespace col {
#define LOOMWISE_COLUMN_NUMBER(name, text) name,
// The list expands to one enumerator per column, counted from 0: identifier is 0, source_index is
// 1, and so on. kColumns comes after the last and so equals the number of columns, 41. The
// enumeration is unscoped so that its values index vectors without a cast.
enum : int { LOOMWISE_OUTCOME_COLUMNS(LOOMWISE_COLUMN_NUMBER) kColumns };
#undef LOOMWISE_COLUMN_NUMBER
}  // namespace col
using col::kColumns;

// What the encoder needs to know of a column besides its number: its name in R, and which of the
// two vector types holds its values.
struct ColumnSpec {
  const char* name;
  bool text;  // character; otherwise double
};

// The # turns the column's identifier into a string, so the name seen in R is letter for letter
// the enumerator used in the code.
#define LOOMWISE_COLUMN_SPEC(name, text) {#name, text},
// Expanded from the same list as the enumeration, so entry c describes column number c. Reordering
// the list moves both together, and also changes the column order that R sees.
constexpr ColumnSpec kColumnSpecs[kColumns] = {LOOMWISE_OUTCOME_COLUMNS(LOOMWISE_COLUMN_SPEC)};
#undef LOOMWISE_COLUMN_SPEC

bool is_text_column(int c) { return kColumnSpecs[c].text; }

}  // namespace

// Works in three steps: make every column full of NA, let each outcome write only the cells it has
// values for, then join the columns in list order. A cell that no branch below writes therefore
// stays NA, and no branch needs an else for absent values.
Rcpp::DataFrame encode_outcomes(const std::vector<Outcome>& outcomes) {
  const R_xlen_t rows = static_cast<R_xlen_t>(outcomes.size());
  // Both vectors have a slot for every column, so that a column number indexes either one
  // directly. Only the slot of the column's own type gets rows; its twin in the other vector stays
  // at length zero.
  std::vector<CharacterVector> text(kColumns);
  std::vector<NumericVector> number(kColumns);
  for (int c = 0; c < kColumns; ++c) {
    if (is_text_column(c)) {
      text[c] = CharacterVector(rows, NA_STRING);
    } else {
      number[c] = NumericVector(rows, NA_REAL);
    }
  }
  for (R_xlen_t row = 0; row < rows; ++row) {
    const Outcome& o = outcomes[static_cast<std::size_t>(row)];
    // Neither setter checks the column's type. A column must be written with the setter that
    // matches its flag in the list, since the slot in the other vector has no rows to write to.
    auto set_text = [&](int c, const std::string& value) { text[c][row] = visible_text(value); };
    auto set_number = [&](int c, double value) { number[c][row] = value; };

    set_text(col::identifier, o.identifier);
    set_text(col::status, status_name(o.status));
    set_number(col::addressed_source_bases, num(o.addressed_source_bases));
    // Without a source both cells stay NA, so a length of 0 is not reported for a record that does
    // not exist. The engine counts sources from 0 and R from 1: index 0 is written as 1.
    if (o.source_index) {
      set_number(col::source_index, num(*o.source_index + 1));
      set_number(col::source_length, num(o.source_length));
    }
    // The graph length is tied to the record type in the same way: without a record in the graph
    // it is NA, not 0.
    if (o.record_type) {
      set_text(col::record_type, record_type_name(*o.record_type));
      set_number(col::graph_length, num(o.graph_length));
    }
    // Coordinates go out unshifted, from 0 and with the end excluded, as the column names say:
    // start 10 and end 25 cover 15 bases.
    if (o.source_range) {
      set_number(col::source_start_0based, num(o.source_range->start));
      set_number(col::source_end_0based_exclusive, num(o.source_range->end));
    }
    // A kind implies that the fields it needs are set: the position for every kind, the site for
    // BASE, the two lengths for RANGE_LENGTH. They are read without a check, so divergence_kind
    // must not report a kind whose fields are empty.
    if (const auto kind = loomwise::divergence_kind(o)) {
      set_text(col::divergence_kind, divergence_kind_name(*kind));
      // One offset serves both sides and is shifted to count from 1: offset 4 gives position 5 in
      // the source and in the graph.
      set_number(col::source_position_1based, num(*o.divergence_position + 1));
      set_number(col::graph_position_1based, num(*o.divergence_position + 1));
      if (*kind == DivergenceKind::BASE) {
        const DivergenceSite& site = *o.divergence_site;
        set_text(col::segment, site.segment);
        set_text(col::orientation, site.orientation == Orientation::forward ? "+" : "-");
        // Already counted from 1 in the engine, unlike the offset above, so nothing is added.
        set_number(col::traversal_position_1based, num(site.traversal_position_1based));
        set_number(col::segment_position_1based, num(site.segment_position_1based));
      } else if (*kind == DivergenceKind::RANGE_LENGTH) {
        set_number(col::range_length, num(o.range_lengths->range_length));
        set_number(col::walk_length, num(o.range_lengths->walk_length));
      }
    }
    if (o.source_digests) {
      set_text(col::source_sha256, o.source_digests->sha256);
      set_text(col::source_blake3, o.source_digests->blake3);
    }
    if (o.addressed_source_digests) {
      set_text(col::addressed_source_sha256, o.addressed_source_digests->sha256);
      set_text(col::addressed_source_blake3, o.addressed_source_digests->blake3);
    }
    if (o.graph_digests) {
      set_text(col::graph_sha256, o.graph_digests->sha256);
      set_text(col::graph_blake3, o.graph_digests->blake3);
    }
    // Written before the comparison is looked at, so that an outcome without one still shows its
    // graph count. Where there is a comparison, its own count replaces this one below; the order
    // of the two writes matters.
    set_number(col::graph_ambiguous_bases, num(o.graph_ambiguous_bases));
    if (o.comparison) {
      const ComparisonSummary& s = *o.comparison;
      set_number(col::source_ambiguous_bases, num(s.source_ambiguous_bases));
      set_number(col::graph_ambiguous_bases, num(s.graph_ambiguous_bases));
      set_number(col::ambiguous_columns, num(s.ambiguous_columns));
      // Cast directly because num takes an unsigned value: a delta of -3 passed through it would
      // come out near 1.8e19.
      if (s.length_delta) set_number(col::length_delta, static_cast<double>(*s.length_delta));
      set_number(col::matched, num(s.bases.matched));
      set_number(col::substituted, num(s.bases.substituted));
      set_number(col::source_only, num(s.bases.source_only));
      set_number(col::graph_only, num(s.bases.graph_only));
      set_number(col::not_embedded, num(s.bases.not_embedded));
      set_number(col::missing_path_bases, num(s.bases.missing_path));
      set_number(col::missing_source_bases, num(s.bases.missing_source));
      set_number(col::unaligned_divergent_source, num(s.bases.unaligned_divergent_source));
      set_number(col::unaligned_divergent_graph, num(s.bases.unaligned_divergent_graph));
      // NA here means that no distance was given, which differs from a distance of 0.
      if (s.edit_distance) set_number(col::edit_distance, num(*s.edit_distance));
      set_text(col::alignment_status, alignment_status_name(s.alignment_status));
    }
    // The helper decides whether the figure applies to this outcome; a count of 0 is still
    // written, because the test is on presence and not on the value.
    if (const auto held = embedded_bases(o)) set_number(col::embedded_bases, num(*held));
    if (const auto past = bases_past_source_end(o)) {
      set_number(col::bases_past_source_end, num(*past));
    }
  }
  List columns(kColumns);
  CharacterVector names(kColumns);
  for (int c = 0; c < kColumns; ++c) {
    // The two vector types differ, so both arms are cast to SEXP to give the conditional one type.
    columns[c] = is_text_column(c) ? static_cast<SEXP>(text[c]) : static_cast<SEXP>(number[c]);
    names[c] = kColumnSpecs[c].name;
  }
  // Set before the conversion below, which takes the data frame's column names from the list.
  columns.attr("names") = names;
  return Rcpp::DataFrame(columns);
}

namespace {

List encode_provenance(const NativeProvenance& p) {
  return List::create(
      Named("fasta_compressions") = Rcpp::wrap(p.fasta_compressions),
      Named("gfa_version") = p.gfa_version, Named("gfa_compression") = p.gfa_compression,
      Named("path_records") = num(p.path_records), Named("walk_records") = num(p.walk_records),
      Named("unspecified_overlaps_as_blunt") = p.unspecified_overlaps_as_blunt,
      Named("path_records_without_overlaps") = num(p.path_records_without_overlaps));
}

// Seconds are doubles already. NA marks a stage without a measured time, which 0 would show as one
// that took no time.
SEXP optional_seconds(const std::optional<double>& value) {
  return Rcpp::wrap(value ? *value : NA_REAL);
}

// Source index (1-based) and length of every record the graph does not embed.
Rcpp::DataFrame encode_not_in_graph(const std::vector<NotInGraph>& records) {
  const auto n = static_cast<R_xlen_t>(records.size());
  CharacterVector identifier(n);
  NumericVector source_index(n);
  NumericVector source_length(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const NotInGraph& r = records[static_cast<std::size_t>(i)];
    identifier[i] = visible_text(r.identifier);
    source_index[i] = num(r.source_index + 1);
    source_length[i] = num(r.source_length);
  }
  // stringsAsFactors is an option to create, not a column: it keeps the identifiers character even
  // where R's default would make them factors.
  return Rcpp::DataFrame::create(Named("identifier") = identifier,
                                 Named("source_index") = source_index,
                                 Named("source_length") = source_length,
                                 Named("stringsAsFactors") = false);
}

// Gives an element for a character vector, not a vector. The length is passed because a single
// char has no NUL after it to end the string.
SEXP optional_base(const std::optional<char>& base) {
  return base ? Rf_mkCharLenCE(&*base, 1, CE_NATIVE) : NA_STRING;
}

// One row per difference or uncovered interval, in the order the audit gave them.
Rcpp::DataFrame encode_differences(const std::vector<Difference>& rows) {
  const auto n = static_cast<R_xlen_t>(rows.size());
  // These vectors start out with empty strings and zeros, not NA as in encode_outcomes. Each row
  // must therefore write every column, with NA spelled out where a value is absent.
  CharacterVector identifier(n), source_record(n), kind(n), source_bases(n), graph_bases(n),
      base_before(n), base_after(n), segment(n), orientation(n), note(n);
  NumericVector source_index(n), record(n), source_start(n), source_end(n), graph_start(n),
      graph_end(n), source_length(n), graph_length(n), segment_position(n);
  auto optional = [](const std::optional<std::uint64_t>& v) { return v ? num(*v) : NA_REAL; };
  for (R_xlen_t i = 0; i < n; ++i) {
    const Difference& d = rows[static_cast<std::size_t>(i)];
    identifier[i] = visible_text(d.identifier);
    source_index[i] = num(d.source_index + 1);
    source_record[i] = visible_text(d.source_record);
    // Counted from 1 in the engine, so it is passed on as it is, while the source index above is
    // shifted.
    record[i] = optional(d.record_1based);
    kind[i] = difference_kind_name(d.kind);
    source_start[i] = num(d.source_start);
    source_end[i] = num(d.source_end);
    graph_start[i] = optional(d.graph_start);
    graph_end[i] = optional(d.graph_end);
    // Intervals exclude their end: 10 to 13 is 3 bases, and equal ends give 0. The subtraction is
    // done before the conversion to double and needs an end no smaller than the start.
    source_length[i] = num(d.source_end - d.source_start);
    // Only the start is tested, so a difference with a graph start must also have a graph end.
    graph_length[i] = d.graph_start ? num(*d.graph_end - *d.graph_start) : NA_REAL;
    // NA says that no bases were given; bases that are present but empty stay "".
    source_bases[i] = d.source_bases ? Rf_mkChar(d.source_bases->c_str()) : NA_STRING;
    graph_bases[i] = d.graph_bases ? Rf_mkChar(d.graph_bases->c_str()) : NA_STRING;
    base_before[i] = optional_base(d.base_before);
    base_after[i] = optional_base(d.base_after);
    if (d.site) {
      segment[i] = visible_text(d.site->segment);
      orientation[i] = d.site->orientation == Orientation::forward ? "+" : "-";
      segment_position[i] = num(d.site->segment_position_1based);
    } else {
      // Needed because an untouched row would show a segment named "" at position 0 instead of no
      // site.
      segment[i] = NA_STRING;
      orientation[i] = NA_STRING;
      segment_position[i] = NA_REAL;
    }
    note[i] = d.note ? Rf_mkChar(d.note->c_str()) : NA_STRING;
  }
  // DataFrame::create takes at most 20 arguments: the columns are named as a list.
  List columns = List::create(
      Named("identifier") = identifier, Named("source_index") = source_index,
      Named("source_record") = source_record, Named("record_1based") = record,
      Named("kind") = kind, Named("source_start_0based") = source_start,
      Named("source_end_0based_exclusive") = source_end,
      Named("graph_start_0based") = graph_start, Named("graph_end_0based_exclusive") = graph_end,
      Named("source_length") = source_length, Named("graph_length") = graph_length,
      Named("source_bases") = source_bases, Named("graph_bases") = graph_bases,
      Named("base_before") = base_before, Named("base_after") = base_after,
      Named("segment") = segment, Named("orientation") = orientation,
      Named("segment_position_1based") = segment_position, Named("note") = note);
  // A plain list becomes a data frame here as in encode_outcomes, with one column per named
  // member.
  return Rcpp::DataFrame(columns);
}

// One row per compared traversal record.
Rcpp::DataFrame encode_traversal_spans(const std::vector<TraversalSpan>& spans) {
  const auto n = static_cast<R_xlen_t>(spans.size());
  CharacterVector identifier(n), record_type(n);
  NumericVector record(n), source_start(n), source_end(n), graph_start(n), graph_end(n);
  // Every field of a span is always set, so unlike the differences this table has no NA of its
  // own; record numbers already count from 1.
  Rcpp::LogicalVector complete(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const TraversalSpan& s = spans[static_cast<std::size_t>(i)];
    identifier[i] = visible_text(s.identifier);
    record[i] = num(s.record_1based);
    record_type[i] = record_type_name(s.record_type);
    source_start[i] = num(s.source_start);
    source_end[i] = num(s.source_end);
    graph_start[i] = num(s.graph_start);
    graph_end[i] = num(s.graph_end);
    complete[i] = s.complete;
  }
  return Rcpp::DataFrame::create(
      Named("identifier") = identifier, Named("record_1based") = record,
      Named("record_type") = record_type, Named("source_start_0based") = source_start,
      Named("source_end_0based_exclusive") = source_end,
      Named("graph_start_0based") = graph_start, Named("graph_end_0based_exclusive") = graph_end,
      Named("complete") = complete, Named("stringsAsFactors") = false);
}

// Part of both response shapes, so timings can be read for an invalid response too, with NA for
// the stages that have none.
List encode_stage_seconds(const StageSeconds& s) {
  return List::create(Named("sources") = optional_seconds(s.sources),
                      Named("graph") = optional_seconds(s.graph),
                      Named("audit") = optional_seconds(s.audit));
}

}  // namespace

List encode_response(const EngineResponse& response) {
  // Without a result the list has just these three members. R code must look at state before it
  // reads outcomes or summary, and finds the reasons in diagnostics.
  if (!response.result) {
    return List::create(Named("state") = "invalid",
                        Named("diagnostics") = encode_diagnostics(response.diagnostics),
                        Named("stage_seconds") = encode_stage_seconds(response.stage_seconds));
  }
  const AuditResult& result = *response.result;
  const StatusCounts counts = result.counts();
  // Counts outcomes over the whole audit under the same four names as the statuses of each
  // aggregate.
  const List summary = List::create(Named("identical") = num(counts.identical),
                                    Named("divergent") = num(counts.divergent),
                                    Named("missing_path") = num(counts.missing_path),
                                    Named("missing_source") = num(counts.missing_source));
  const List telemetry =
      List::create(Named("limit_bytes") = num(result.telemetry.limit_bytes),
                   Named("peak_tracked_bytes") = num(result.telemetry.peak_tracked_bytes),
                   Named("oversized_contigs") = num(result.telemetry.oversized_contigs));
  // Members listed here exist in every completed response: statistics that were not computed are
  // an empty list. Provenance must accompany a result, and value() throws if it does not. The
  // audit entry point calls this function after its own try block, so that exception would surface
  // as an R error and not as a diagnostic.
  List completed = List::create(
      Named("state") = "completed", Named("outcomes") = encode_outcomes(result.outcomes),
      Named("summary") = summary,
      Named("statistics") = result.statistics ? encode_statistics(*result.statistics) : List(),
      Named("telemetry") = telemetry,
      Named("native_provenance") = encode_provenance(response.native_provenance.value()),
      Named("diagnostics") = encode_diagnostics(response.diagnostics),
      Named("stage_seconds") = encode_stage_seconds(response.stage_seconds));
  // Only where they apply, so that a result of the scope "sources" without indexes keeps its
  // shape.
  if (result.not_in_graph) completed["not_in_graph"] = encode_not_in_graph(*result.not_in_graph);
  // Assigning to a name the list does not have yet appends it. These optional members therefore
  // come last, in the order of these tests, and R code has to check that a name is present before
  // using it.
  if (response.source_reads) completed["source_reads"] = Rcpp::wrap(*response.source_reads);
  // Tests whether a table was produced, not whether it has rows: a table without differences is
  // still added, with zero rows, and so reads differently from one that was not produced.
  if (result.differences) completed["differences"] = encode_differences(*result.differences);
  if (result.traversal_spans) {
    completed["traversal_spans"] = encode_traversal_spans(*result.traversal_spans);
  }
  return completed;
}

}  // namespace loomwise::r
