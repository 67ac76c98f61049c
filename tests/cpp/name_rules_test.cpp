// The rules by which names are read: path fragments "name[start-end]", the naming under which a
// source record would carry a graph's identifier (the inverse of SourceSpec::identifier), the
// fields PanSN takes, and the names of the request's enumerations.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/enum_names.hpp"
#include "core/source_naming.hpp"
#include "engine/request.hpp"
#include "io/path_fragment.hpp"

namespace loomwise {
namespace {

// Each row is parsed by path_fragment, and a null path marks a name that must give no fragment at
// all, rather than one with empty or clamped bounds.
TEST(PathFragment, ReadsNameAndBoundsOrNothing) {
  struct Row {
    const char* name;
    const char* path;  // nullptr: a whole path's name
    std::uint64_t start;
    std::uint64_t end;
  };
  // Only the last bracket pair counts, so "a[b][3-4]" keeps "a[b]" as its name. Leading zeros are
  // accepted but a sign is not, the start must be below the end, and the name before the bracket
  // may not be empty. The largest 64-bit value is a valid end, while one more is refused instead
  // of wrapping to 0.
  const std::vector<Row> rows = {
      {"chr1[0-10]", "chr1", 0, 10},
      {"a[b][3-4]", "a[b]", 3, 4},
      {"x[01-2]", "x", 1, 2},
      {"chr1[0-18446744073709551615]", "chr1", 0, 18446744073709551615ULL},
      {"chr1[5-5]", nullptr, 0, 0},
      {"chr1[6-5]", nullptr, 0, 0},
      {"[0-10]", nullptr, 0, 0},
      {"chr1[0-10]x", nullptr, 0, 0},
      {"chr1[0-1-2]", nullptr, 0, 0},
      {"chr1[-2]", nullptr, 0, 0},
      {"chr1[0-]", nullptr, 0, 0},
      {"chr1[+1-2]", nullptr, 0, 0},
      {"chr1[0-18446744073709551616]", nullptr, 0, 0},
      {"chr1", nullptr, 0, 0},
      {"", nullptr, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<PathFragment> fragment = path_fragment(row.name);
    // Presence is asserted first, so a mismatch ends the test before the fragment is dereferenced
    // or a null path is compared.
    ASSERT_EQ(fragment.has_value(), row.path != nullptr);
    if (!fragment) continue;
    EXPECT_EQ(fragment->name, row.path);
    EXPECT_EQ(fragment->start, row.start);
    EXPECT_EQ(fragment->end, row.end);
  }
}

// Parts left out stay empty, which lets the inverse test compare all four fields whatever the
// mode.
SourceSpec named_by(SourceMode mode, std::string sample = "", std::string haplotype = "",
                    std::string prefix = "") {
  SourceSpec s;
  s.mode = mode;
  s.sample = std::move(sample);
  s.haplotype = std::move(haplotype);
  s.prefix = std::move(prefix);
  return s;
}

// Every naming found names the record as the target: SourceSpec::identifier undoes it.
TEST(SourceNaming, NamingForIsTheInverseOfTheIdentifier) {
  struct Row {
    const char* target;
    const char* record;
    std::optional<SourceSpec> expected;
  };
  // Taking "chr1" off the end of "HG002#1#chr1" leaves "HG002#1#", two non-empty fields each
  // closed by a hash, hence pansn. One field, three fields or an empty one fall back to a plain
  // prefix holding the same characters. "chr10" does not end in "chr1", and an empty record name
  // gives no naming although every target ends in it.
  const std::vector<Row> rows = {
      {"chr1", "chr1", named_by(SourceMode::none)},
      {"HG002#1#chr1", "chr1", named_by(SourceMode::pansn, "HG002", "1")},
      {"HG002#chr1", "chr1", named_by(SourceMode::prefix, "", "", "HG002#")},
      {"a#b#c#chr1", "chr1", named_by(SourceMode::prefix, "", "", "a#b#c#")},
      {"##chr1", "chr1", named_by(SourceMode::prefix, "", "", "##")},
      {"a##chr1", "chr1", named_by(SourceMode::prefix, "", "", "a##")},
      {"#b#chr1", "chr1", named_by(SourceMode::prefix, "", "", "#b#")},
      {"asm_chr1", "chr1", named_by(SourceMode::prefix, "", "", "asm_")},
      {"chr1", "HG002#1#chr1", std::nullopt},
      {"chr10", "chr1", std::nullopt},
      {"chr1", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.target) + " / " + row.record);
    const std::optional<SourceSpec> naming = naming_for(row.target, row.record);
    ASSERT_EQ(naming.has_value(), row.expected.has_value());
    if (!naming) continue;
    EXPECT_EQ(naming->mode, row.expected->mode);
    EXPECT_EQ(naming->sample, row.expected->sample);
    EXPECT_EQ(naming->haplotype, row.expected->haplotype);
    EXPECT_EQ(naming->prefix, row.expected->prefix);
    // Checked in both directions: the naming must rebuild the target from the record, and recover
    // the record from the target.
    EXPECT_EQ(naming->identifier(row.record), row.target);
    EXPECT_EQ(naming->record_name(row.target), row.record);
  }
}

TEST(SourceNaming, RecordNameTakesOffWhatTheModePutsInFront) {
  EXPECT_EQ(named_by(SourceMode::pansn, "HG1", "2").record_name("HG1#2#chr1"), "chr1");
  EXPECT_EQ(named_by(SourceMode::prefix, "", "", "asm_").record_name("asm_chr1"), "chr1");
  // Without a mode the hashes mean nothing, so the identifier comes back whole.
  EXPECT_EQ(named_by(SourceMode::none).record_name("HG1#2#chr1"), "HG1#2#chr1");
  // An identifier that does not begin so is its own record name.
  EXPECT_EQ(named_by(SourceMode::pansn, "HG1", "2").record_name("HG1#1#chr1"), "HG1#1#chr1");
}

// A hash separates the fields, so "HG#2" as a sample would read as two of them. A space is
// allowed.
TEST(SourceNaming, PanSNFieldsAreNonEmptyWithoutHashTabOrLineEnd) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"HG002", true}, {"1", true},     {"paternal", true}, {"a b", true},  {"", false},
      {"HG#2", false}, {"#", false},    {"a\tb", false},    {"a\r", false}, {"a\nb", false},
  };
  for (const auto& [field, ok] : rows) {
    SCOPED_TRACE(field);
    EXPECT_EQ(is_pansn_field(field), ok);
  }
}

// Each table names every value of its enumeration once, and reads back only its own names.
template <class Enum, std::size_t N>
void expect_names_round_trip(const EnumNames<Enum, N>& names, const std::vector<Enum>& values) {
  // Equal sizes together with the distinct names checked below tie the table to the caller's list.
  // That list is written by hand, so a new enumeration value has to be added to it as well as to
  // the table.
  ASSERT_EQ(names.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = enum_name(names, values[i]);
    SCOPED_TRACE(name);
    EXPECT_EQ(enum_from_name(names, name), values[i]);
    // Comparing with earlier values only still covers each pair once.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(name, enum_name(names, values[j]));
    std::string upper = name;
    // This arithmetic needs a name that starts with a lowercase ASCII letter: "sources" becomes
    // "Sources", which must not be read.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(enum_from_name(names, upper).has_value());
    // A name cut by its last letter, such as "source", must not match either, so lookup by prefix
    // would fail here.
    EXPECT_FALSE(enum_from_name(names, name.substr(0, name.size() - 1)).has_value());
  }
}

TEST(EnumNames, EveryValueHasOneNameReadExactly) {
  expect_names_round_trip(kSourceModeNames,
                          {SourceMode::none, SourceMode::pansn, SourceMode::prefix});
  expect_names_round_trip(kStatisticsLevelNames,
                          {StatisticsLevel::basic, StatisticsLevel::comprehensive});
  expect_names_round_trip(kAuditScopeNames, {AuditScope::sources, AuditScope::graph});
  // The joined text keeps the table's order, so reordering the entries changes it.
  EXPECT_EQ(enum_names_text(kAuditScopeNames), "\"sources\", \"graph\"");
}

}  // namespace
}  // namespace loomwise
