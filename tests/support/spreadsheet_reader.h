// A CSV file read the way a spreadsheet set to Brazilian Portuguese reads it: the byte-order
// mark, ";" between fields, quoted fields (with "" for a quote and line breaks inside), numbers
// only with a decimal comma, dates dd/mm/aaaa with an optional HH:MM:SS.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {

struct SpreadsheetSheet {
  bool bom = false;
  std::vector<std::vector<std::string>> rows;  // the header line first
  std::string error;                           // a quote left open, text after a closing quote

  // The column titled `header`, or -1.
  int column(const std::string& header) const;
};

SpreadsheetSheet read_as_spreadsheet(const std::string& text);

// A cell the spreadsheet takes for a number: an optional minus, digits, an optional decimal
// comma and digits. A point anywhere makes it text (or a thousands mark): not a number here.
std::optional<double> spreadsheet_number(const std::string& cell);

// Whether the cell is a real calendar date "dd/mm/aaaa", optionally followed by " HH:MM:SS".
bool spreadsheet_date(const std::string& cell);

}  // namespace quorvane::test
