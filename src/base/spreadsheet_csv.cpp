#include "spreadsheet_csv.h"

#include <cmath>
#include <fstream>

#include "plain_text.h"

namespace quorvane {

namespace {

bool digits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

void add_line(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ';';
    out += csv_field(fields[i]);
  }
  out += '\n';
}

}  // namespace

std::string csv_number(double v, int decimals) {
  // Half away from zero, as the console's amounts; no "-0,00".
  const double scale = std::pow(10.0, decimals);
  std::string s = fixed(std::round(v * scale) / scale + 0.0, decimals);
  if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s[dot] = ',';
  return s;
}

std::string csv_number(const std::optional<double>& v, int decimals) {
  return v ? csv_number(*v, decimals) : std::string();
}

std::string csv_date_time(const std::string& stamp) {
  const bool day = stamp.size() >= 10 && digits(stamp, 0, 4) && stamp[4] == '-' && digits(stamp, 5, 2) &&
                   stamp[7] == '-' && digits(stamp, 8, 2);
  if (!day) return stamp;
  const std::string date = stamp.substr(8, 2) + "/" + stamp.substr(5, 2) + "/" + stamp.substr(0, 4);
  if (stamp.size() == 10) return date;
  const bool time = stamp.size() >= 19 && (stamp[10] == ' ' || stamp[10] == 'T') && digits(stamp, 11, 2) &&
                    stamp[13] == ':' && digits(stamp, 14, 2) && stamp[16] == ':' && digits(stamp, 17, 2);
  return time ? date + " " + stamp.substr(11, 8) : stamp;
}

std::string csv_field(const std::string& s) {
  if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

CsvTable::CsvTable(const std::vector<std::string>& headers) : text_(CSV_BOM) { add_line(text_, headers); }

void CsvTable::add_row(const std::vector<std::string>& fields) { add_line(text_, fields); }

bool save_csv(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  return static_cast<bool>(f);
}

}  // namespace quorvane
