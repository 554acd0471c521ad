// Recorded crash values in a text file, one value a line.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {

// A crash file that cannot be used; what() is one line saying why.
class BadCrashFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the values in order, each with a decimal point or a decimal comma ("1.20", "1,20").
// Blank lines are skipped; a line that is not a number, a value
// below 1.00, or a file without any value throws BadCrashFile naming the line.
std::vector<double> read_crash_file(const std::string& path);

}  // namespace quorvane
