// A file opened as a journal that may be corrupt or no journal at all: migrated as a run
// opens it, and read as the reports, the history window and a replay read it.
#include <cstdio>

#include "fuzz_support.h"
#include "journal.h"
#include "journal_crashes.h"
#include "journal_history.h"
#include "journal_reader.h"
#include "journal_report.h"

using namespace quorvane;

namespace {

void read_all(const std::string& path) {
  try {
    for (const auto& day : journal_days(path)) {
      read_day_report(path, day);
      read_day_history(path, day);
    }
    latest_run_id(path);
    read_journal_crashes(path, "0000-00-00", "9999-99-99");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratch_file("journal.sqlite3", fuzz::text_of(data, size));
  read_all(path);
  try {
    migrate_journal_file(path);
    read_all(path);
  } catch (const std::runtime_error&) {
  }
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  return 0;
}
