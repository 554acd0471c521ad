/*
 * Turns a text file of crash values into a vector in file order. The first bad line ends the read
 * with an exception that names path and line, so a caller gets a full list or none.
 */
#include "crash_file.h"

#include <fstream>
#include <optional>

#include "number_text.h"

namespace quorvane {

namespace {

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<double> read_crash_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw BadCrashFile("não consegui ler o arquivo de crashes " + path);
  std::vector<double> values;
  std::string line;
  long long n = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so the number in a message matches the line an editor shows.
    ++n;
    const std::string text = trimmed(line);
    if (text.empty()) continue;
    const std::optional<double> read = parse_typed_number(text);
    const std::string where = path + ":" + std::to_string(n);
    if (!read) throw BadCrashFile(where + ": \"" + text + "\" não é um número");
    const double v = *read;
    // Exactly 1.00 passes.
    if (v < 1.0) throw BadCrashFile(where + ": crash " + text + " abaixo de 1.00");
    values.push_back(v);
  }
  if (values.empty()) throw BadCrashFile("arquivo de crashes vazio: " + path);
  return values;
}

}  // namespace quorvane
