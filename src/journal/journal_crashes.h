// The crashes the journal recorded, read back for a replay.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "crash_record.h"

namespace quorvane {

class BadJournal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The journal's crashes in the order they were seen, of days from `from` to `to` (both
// "YYYY-MM-DD", inclusive; empty: no bound). Opens the file read-only. Throws BadJournal
// when the file cannot be read or holds no crash in the range.
std::vector<CrashRecord> read_journal_crashes(const std::string& path, const std::string& from,
                                              const std::string& to);

}  // namespace quorvane
