// The rules by which names are read: path fragments "name[start-end]", and the naming under
// which a source record would carry a graph's identifier, the inverse of SourceSpec::identifier.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/source_naming.hpp"
#include "io/path_fragment.hpp"

namespace loomwise {
namespace {

// Each row gives a name and what it must read as. The bounds must satisfy start < end, so 5-5 and
// 6-5 are refused, as are a missing name or bound, a sign, and anything after the closing bracket.
TEST(PathFragment, ReadsNameAndBoundsOrNothing) {
  struct Row {
    const char* name;
    const char* path;  // nullptr: a whole path's name
    std::uint64_t start;
    std::uint64_t end;
  };
  // Only the last bracket pair is read as a range, so "a[b][3-4]" keeps "a[b]" as its name.
  // Leading zeros are accepted, and the end may reach the largest 64-bit number but not one more.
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
    ASSERT_EQ(fragment.has_value(), row.path != nullptr);
    // Rows that expect nothing carry zeros as bounds, which are never compared.
    if (!fragment) continue;
    EXPECT_EQ(fragment->name, row.path);
    EXPECT_EQ(fragment->start, row.start);
    EXPECT_EQ(fragment->end, row.end);
  }
}

// Builds a spec from the parts its mode uses and leaves the others empty. The test below compares
// all four fields, so a naming that filled in a part of another mode would fail.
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
  // The sample and haplotype form is expected only when exactly two non-empty fields, each closed
  // by '#', stand before the record. "HG002#" has one field, "a#b#c#" three, and "##", "a##" and
  // "#b#" have an empty one, so all of these are plain prefixes. No naming exists when the target
  // does not end in the record ("chr10" and "chr1") or the record is empty.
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
    // Both directions are checked with the naming found: for "HG002#1#chr1", identifier puts
    // "HG002#1#" before "chr1" and record_name takes it off again.
    EXPECT_EQ(naming->identifier(row.record), row.target);
    EXPECT_EQ(naming->record_name(row.target), row.record);
  }
}

TEST(SourceNaming, RecordNameTakesOffWhatTheModePutsInFront) {
  EXPECT_EQ(named_by(SourceMode::pansn, "HG1", "2").record_name("HG1#2#chr1"), "chr1");
  EXPECT_EQ(named_by(SourceMode::prefix, "", "", "asm_").record_name("asm_chr1"), "chr1");
  // Without a mode nothing is taken off, even from a name that looks like sample, haplotype and
  // record.
  EXPECT_EQ(named_by(SourceMode::none).record_name("HG1#2#chr1"), "HG1#2#chr1");
  // An identifier that does not begin so is its own record name.
  EXPECT_EQ(named_by(SourceMode::pansn, "HG1", "2").record_name("HG1#1#chr1"), "HG1#1#chr1");
}

}  // namespace
}  // namespace loomwise
