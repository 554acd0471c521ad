// CSV files as a spreadsheet set to Brazilian Portuguese opens them: ";" between fields, the
// decimal comma, dates dd/mm/aaaa and times HH:MM:SS, UTF-8 with a byte-order mark so that the
// accents of the headers survive, and a field quoted when it holds ";", '"' or a line break.
// Every CSV the programs write goes through here; --json stays the machine form.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The UTF-8 byte-order mark that opens every file.
inline const std::string CSV_BOM = "\xEF\xBB\xBF";

// `v` with `decimals` digits after a decimal comma, no thousands grouping: "-1234,50".
std::string csv_number(double v, int decimals);
// The same, or an empty field when there is no value.
std::string csv_number(const std::optional<double>& v, int decimals);
// A journal stamp "AAAA-MM-DD HH:MM:SS[.mmm]" as "dd/mm/aaaa HH:MM:SS" (a day alone as
// "dd/mm/aaaa"); any other text as it is.
std::string csv_date_time(const std::string& stamp);
// One field, quoted when it must be.
std::string csv_field(const std::string& s);

// A table of rows under a header line; text() is the whole file.
class CsvTable {
 public:
  explicit CsvTable(const std::vector<std::string>& headers);
  // One row of fields already in their spreadsheet form (csv_number, csv_date_time, text).
  void add_row(const std::vector<std::string>& fields);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Writes `text` to `path`, replacing the file; false when it could not be written whole.
bool save_csv(const std::string& path, const std::string& text);

}  // namespace quorvane
