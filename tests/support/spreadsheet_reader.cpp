/*
 * Parses text in one pass over its bytes, with a flag for being inside quotes, and judges single
 * cells as numbers or dates by pattern. Reading does not convert cells: they stay text until a
 * caller passes one to the number or date check. Malformed quoting is reported in the sheet's
 * error, not thrown.
 */
#include "spreadsheet_reader.h"

#include <cstdlib>
#include <regex>

namespace quorvane::test {

// The match is exact, and with duplicate titles the leftmost column wins.
int SpreadsheetSheet::column(const std::string& header) const {
  if (rows.empty()) return -1;
  for (size_t i = 0; i < rows[0].size(); ++i)
    if (rows[0][i] == header) return static_cast<int>(i);
  return -1;
}

SpreadsheetSheet read_as_spreadsheet(const std::string& text) {
  SpreadsheetSheet s;
  size_t i = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    s.bom = true;
    i = 3;
  }
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, was_quoted = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote stands for one, and the extra step skips its second half: "a""b" reads
        // as a"b.
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    // A quote opens a quoted field only at its very start; in ab"c it is an ordinary character.
    // was_quoted stops an empty quoted field from being opened again.
    if (c == '"' && field.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else if (c == ';' || c == '\n') {
      row.push_back(field);
      field.clear();
      was_quoted = false;
      if (c == '\n') {
        // With CRLF line ends the carriage return was added to the row's last field, even after a
        // closing quote, and is taken off here.
        if (!row.empty() && !row.back().empty() && row.back().back() == '\r') row.back().pop_back();
        s.rows.push_back(row);
        row.clear();
      }
    } else if (was_quoted && c != '\r') {
      s.error = "text after a closing quote in line " + std::to_string(s.rows.size() + 1);
      return s;
    } else {
      field += c;
    }
  }
  if (quoted) s.error = "a quote left open";
  // Keeps a last line that has no newline. After a final newline both are empty, so no blank row
  // is added, while "a;" still yields two cells.
  if (!field.empty() || !row.empty()) {
    row.push_back(field);
    s.rows.push_back(row);
  }
  return s;
}

std::optional<double> spreadsheet_number(const std::string& cell) {
  static const std::regex number(R"(-?[0-9]+(,[0-9]+)?)");
  if (!std::regex_match(cell, number)) return std::nullopt;
  std::string c = cell;
  const size_t comma = c.find(',');
  // strtod reads a point as the decimal mark in the C locale, so "-3,25" becomes -3.25.
  if (comma != std::string::npos) c[comma] = '.';
  return std::strtod(c.c_str(), nullptr);
}

bool spreadsheet_date(const std::string& cell) {
  static const std::regex date(R"(([0-9]{2})/([0-9]{2})/([0-9]{4})( ([0-9]{2}):([0-9]{2}):([0-9]{2}))?)");
  std::smatch m;
  if (!std::regex_match(cell, m, date)) return false;
  const int d = std::stoi(m[1]), mo = std::stoi(m[2]), y = std::stoi(m[3]);
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1]) return false;
  // The table allows 29 days in February, so the leap rule is applied here: 29/02/2000 passes, as
  // 2000 divides by 400, and 29/02/1900 fails.
  if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
  // The time groups are empty when the optional part is absent, and stoi would throw on them, so
  // m[4] is tested first.
  if (m[4].matched && (std::stoi(m[5]) > 23 || std::stoi(m[6]) > 59 || std::stoi(m[7]) > 59)) return false;
  return true;
}

}  // namespace quorvane::test
