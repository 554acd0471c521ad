/*
 * Opens a journal read-only, notes which tables it has, and runs parameterised queries that hand
 * each row to a callback. Callers use the noted names to avoid querying a table the file lacks.
 * SQLite failures surface as std::runtime_error, and the col_ helpers turn a row's cells into C++
 * values.
 */
#include "journal_reader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <stdexcept>

namespace quorvane {

Reader::Reader(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) throw std::runtime_error("diário não encontrado: " + path);
  // SQLite usually returns a handle even when opening fails, so it must be closed, after its
  // message has been copied.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "sem memória";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("diário ilegível (" + path + "): " + msg);
  }
  // Waits up to 2 seconds for a lock held by another connection before a query fails.
  sqlite3_busy_timeout(db_, 2000);
  // Touch the schema now so a damaged file is reported here, not half-way through.
  try {
    query("SELECT name FROM sqlite_master WHERE type = 'table'", {}, [&](sqlite3_stmt* st) {
      tables_.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    });
  } catch (const std::exception& e) {
    // The destructor does not run when the constructor throws, so the connection is closed here.
    sqlite3_close(db_);
    throw std::runtime_error("diário ilegível (" + path + "): " + e.what());
  }
}

Reader::~Reader() { sqlite3_close(db_); }

bool Reader::has_column(const std::string& table, const std::string& col) {
  bool found = false;
  if (!has_table(table)) return false;
  // The table name is one of this program's literals, checked against sqlite_master.
  query("SELECT name FROM pragma_table_info(?)", {table}, [&](sqlite3_stmt* st) {
    if (col == reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) found = true;
  });
  return found;
}

void Reader::query(const std::string& sql, const std::vector<std::string>& params,
                   const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  // SQLite numbers parameters from 1, so params[0] fills ?1.
  for (size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
  // Copied before finalizing, because the message belongs to the connection and later calls may
  // change it.
  const std::string err = sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw std::runtime_error(err);
}

// SQLite would read NULL as 0; the type check keeps a missing value apart from a real zero.
std::optional<double> col_double(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(st, i);
}

std::optional<int64_t> col_int(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(st, i);
}

// Gives "" for NULL, so callers cannot tell it from empty text.
std::string col_text(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace quorvane
