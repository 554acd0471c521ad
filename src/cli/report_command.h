// quorvane-operator --report: the day's figures from the journal, in the terminal.
#pragma once

#include <string>

namespace quorvane {

struct ReportOptions {
  std::string day;       // empty: today (local)
  std::string csv_path;  // empty: no CSV
  bool json = false;
  std::string journal;  // empty: journal_path()
};

// Prints the report (or its JSON object) and writes the CSV when asked. Returns the exit
// status: 0, or 2 with one line on standard error for a bad day or an unreadable journal.
int run_report_command(const ReportOptions& opts);

}  // namespace quorvane
