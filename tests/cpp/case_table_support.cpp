/*
 * Turns two tab-separated fixture tables into the cases that the graph tests loop over. Each data
 * row becomes a map keyed by the header's column names; the rows of the first table become cases,
 * and each row of the second is then attached to the case it names. The order of rows is kept for
 * cases and for their diagnostics. Bad table contents throw, so a typing error in a fixture does
 * not pass as a case with less to check. Lengths of source records are computed separately,
 * straight from the FASTA text.
 */
#include "case_table_support.hpp"

#include <sstream>
#include <stdexcept>

#include "test_support.hpp"

namespace loomwise::test {
namespace {

namespace fs = std::filesystem;
using Row = std::map<std::string, std::string>;

// Keeps empty fields, so "a,,b" gives three and an empty text gives one empty field, not none.
// Callers that want an empty list must test for the empty text first.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    fields.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Each line after the header as its fields by column name; every line must have every column.
std::vector<Row> read_table(const fs::path& path) {
  std::istringstream in(read_file(path));
  std::string line;
  if (!std::getline(in, line)) throw std::runtime_error("no header in " + path.string());
  const std::vector<std::string> columns = split(line, '\t');
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = split(line, '\t');
    // A row whose last columns are empty still needs their tabs, or it is rejected here.
    if (fields.size() != columns.size()) {
      throw std::runtime_error(path.string() + ": wrong field count in: " + line);
    }
    Row row;
    for (std::size_t i = 0; i < columns.size(); ++i) row[columns[i]] = fields[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

bool yes_or_no(const std::string& value) {
  if (value != "yes" && value != "no") throw std::runtime_error("not yes or no: " + value);
  return value == "yes";
}

// Leaves out the line, identifier and details when empty; the result is compared as text, so the
// separators and the order of the parts matter.
std::string describe_row(const Row& row) {
  std::string out = row.at("category") + "|" + row.at("code") + "|" + row.at("message");
  if (!row.at("line").empty()) out += "|line=" + row.at("line");
  if (!row.at("identifier").empty()) out += "|id=" + row.at("identifier");
  if (!row.at("details").empty()) out += "|" + row.at("details");
  return out;
}

}  // namespace

std::vector<GfaCase> gfa_cases() {
  std::vector<GfaCase> cases;
  for (const Row& row : read_table(fixture("gfa_cases.tsv"))) {
    GfaCase c;
    c.name = row.at("case");
    c.gfa = fixture("gfa/" + row.at("gfa"));
    if (!row.at("fasta").empty()) {
      for (const std::string& name : split(row.at("fasta"), ',')) {
        c.fastas.push_back(fixture("fasta/" + name));
      }
    }
    c.path_subranges = yes_or_no(row.at("path_subranges"));
    c.version = row.at("version");
    c.paths = std::stoull(row.at("paths"));
    c.walks = std::stoull(row.at("walks"));
    c.blunt = yes_or_no(row.at("blunt"));
    c.state = row.at("state");
    if (!row.at("outcomes").empty()) c.outcomes = split(row.at("outcomes"), ',');
    cases.push_back(std::move(c));
  }
  for (const Row& row : read_table(fixture("gfa_diagnostics.tsv"))) {
    bool found = false;
    for (GfaCase& c : cases) {
      if (c.name != row.at("case")) continue;
      c.diagnostics.push_back(describe_row(row));
      found = true;
    }
    // Diagnostics are matched by exact case name, which is why all cases are loaded before this
    // table is read.
    if (!found) throw std::runtime_error("diagnostic of an unknown case: " + row.at("case"));
  }
  return cases;
}

std::map<std::string, std::uint64_t> source_lengths(const GfaCase& c) {
  std::map<std::string, std::uint64_t> lengths;
  for (const fs::path& path : c.fastas) {
    std::istringstream in(read_file(path));
    std::string line;
    std::string name;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '>') {
        // The name ends at the first blank or tab: ">id0 generated" gives "id0". With neither, the
        // count stays huge and substr stops at the end of the line.
        name = line.substr(1, line.find_first_of(" \t") - 1);
        // A repeated name starts again from zero, so the last record of that name gives the
        // length.
        lengths[name] = 0;
      } else {
        lengths[name] += line.size();
      }
    }
  }
  return lengths;
}

}  // namespace loomwise::test
