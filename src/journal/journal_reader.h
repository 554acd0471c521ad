// A read-only connection to a journal file, for the reports and the history window: it
// works while an operator is writing, and on files of any earlier schema version (ask
// has_table/has_column before reading what a version added).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane {

class Reader {
 public:
  // Throws std::runtime_error ("diário não encontrado: …", "diário ilegível (…): …").
  explicit Reader(const std::string& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool has_table(const std::string& t) const { return tables_.count(t) > 0; }
  bool has_column(const std::string& table, const std::string& col);

  // Runs `sql` with the text parameters bound in order; calls `row` for each row.
  void query(const std::string& sql, const std::vector<std::string>& params,
             const std::function<void(sqlite3_stmt*)>& row);

 private:
  sqlite3* db_ = nullptr;
  std::set<std::string> tables_;
};

// The kinds of "events" records that are faults.
inline const std::set<std::string> FAULT_KINDS = {"stream_reconnect", "devtools_reconnect", "poll_failed",
                                                    "crash_event_invalid"};

std::optional<double> col_double(sqlite3_stmt* st, int i);
std::optional<int64_t> col_int(sqlite3_stmt* st, int i);
std::string col_text(sqlite3_stmt* st, int i);

}  // namespace quorvane
