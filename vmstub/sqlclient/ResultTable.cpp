/*
 * Turns query results into printable text. ResultTable::add renders the cells of each result set
 * to strings through renderCell and appends them as rows, and renderTable later lays out all
 * collected rows at once, since column widths depend on every entry.
 */
#include "vmstub/sqlclient/ResultTable.h"

#include <algorithm>
#include <cstdio>

namespace sqlclient {

namespace {

// Counts every byte except UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, where C3 counts and
// A9 does not, giving 1.
size_t displayWidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

std::string renderCell(const Cell& cell) {
  char buffer[64];
  switch (cell.type) {
    case kInteger:
      std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(cell.integer));
      return buffer;
    case kReal:
      std::snprintf(buffer, sizeof buffer, "%.15g", cell.real);
      return buffer;
    case kText:
      return cell.text();
    case kBlob: {
      std::string out = "x'";
      for (uint8_t b : *cell.bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", b);
        out += buffer;
      }
      return out + "'";
    }
    default:
      return "NULL";
  }
}

std::string renderTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows) {
  size_t columns = header.size();
  // A row may be longer than the header, so the longest line sets the column count; this also
  // keeps measure within widths.
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<size_t> widths(columns, 0);
  auto measure = [&](const std::vector<std::string>& line) {
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], displayWidth(line[c]));
  };
  measure(header);
  for (const auto& row : rows) measure(row);

  std::string rule = "+";
  for (size_t w : widths) rule += std::string(w + 2, '-') + "+";
  rule += "\n";
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out = "|";
    for (size_t c = 0; c < columns; ++c) {
      const std::string text = c < cells.size() ? cells[c] : "";
      // The subtraction cannot wrap, because measure has already seen every cell and a missing one
      // has width 0.
      out += " " + text + std::string(widths[c] - displayWidth(text), ' ') + " |";
    }
    return out + "\n";
  };
  std::string out = rule;
  if (!header.empty()) out += line(header) + rule;
  for (const auto& row : rows) out += line(row);
  if (!rows.empty()) out += rule;
  return out;
}

void ResultTable::add(const ResultSet& rs) {
  // Names are taken only while the header is empty; an absent name becomes an empty heading.
  if (header_.empty() && rs.names) {
    for (const auto& name : *rs.names) header_.push_back(name.value_or(""));
  }
  int32_t columns = rs.columns();
  std::vector<Cell> cells = rs.cells();
  for (int32_t r = 0; r < rs.rows; ++r) {
    std::vector<std::string> row;
    // Cells lie row by row: with 3 columns, row 1, column 2 is cell 5.
    for (int32_t c = 0; c < columns; ++c) row.push_back(renderCell(cells[r * columns + c]));
    rows_.push_back(std::move(row));
  }
}

}  // namespace sqlclient
