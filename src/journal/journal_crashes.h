// The crashes the journal recorded, read back for a replay.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crash_record.h"

namespace quorvane {

class BadJournal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calls `each` with the journal's crashes in the order they were seen (by the time they were
// received, the order they were written between equal times), of days from `from` to `to`
// (both "YYYY-MM-DD", inclusive; empty: no bound), until it returns false. The whole range is
// read and checked before the first call. Opens the file read-only. Throws BadJournal when the
// file cannot be read or holds no crash in the range, or a crash that is not a number of at
// least 1.00. Returns how many crashes the range holds; `total`, when given, is told that number
// before the first call.
size_t for_each_journal_crash(const std::string& path, const std::string& from, const std::string& to,
                              const std::function<bool(const CrashRecord&)>& each,
                              const std::function<void(size_t)>& total = {});

// The same crashes, all at once.
std::vector<CrashRecord> read_journal_crashes(const std::string& path, const std::string& from,
                                              const std::string& to);

}  // namespace quorvane
