#include "journal_crashes.h"

#include <sqlite3.h>

#include <memory>

namespace quorvane {

namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

std::string column_text(sqlite3_stmt* st, int col) {
  const unsigned char* t = sqlite3_column_text(st, col);
  return t ? reinterpret_cast<const char*>(t) : "";
}

void bind_text_or_null(sqlite3_stmt* st, int idx, const std::string& v) {
  if (v.empty()) {
    sqlite3_bind_null(st, idx);
  } else {
    sqlite3_bind_text(st, idx, v.c_str(), -1, SQLITE_TRANSIENT);
  }
}

}  // namespace

std::vector<CrashRecord> read_journal_crashes(const std::string& path, const std::string& from,
                                              const std::string& to) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) throw BadJournal("não consegui abrir o diário " + path);
  sqlite3_busy_timeout(db.get(), 2000);

  const char* sql =
      "SELECT received_at, value, zgap FROM crashes "
      "WHERE (?1 IS NULL OR day >= ?1) AND (?2 IS NULL OR day <= ?2) "
      "ORDER BY received_at, rowid";
  sqlite3_stmt* raw_st = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql, -1, &raw_st, nullptr) != SQLITE_OK)
    throw BadJournal("diário ilegível (" + std::string(sqlite3_errmsg(db.get())) + "): " + path);
  std::unique_ptr<sqlite3_stmt, StmtCloser> st(raw_st);
  bind_text_or_null(st.get(), 1, from);
  bind_text_or_null(st.get(), 2, to);

  std::vector<CrashRecord> out;
  int step;
  while ((step = sqlite3_step(st.get())) == SQLITE_ROW) {
    CrashRecord rec;
    rec.received_at = column_text(st.get(), 0);
    const int type = sqlite3_column_type(st.get(), 1);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT)
      throw BadJournal("diário com crash não numérico em " + rec.received_at);
    rec.value = sqlite3_column_double(st.get(), 1);
    if (rec.value < 1.0) throw BadJournal("diário com crash abaixo de 1.00 em " + rec.received_at);
    rec.zgap = column_text(st.get(), 2);
    out.push_back(std::move(rec));
  }
  if (step != SQLITE_DONE) throw BadJournal("erro lendo o diário: " + std::string(sqlite3_errmsg(db.get())));
  if (out.empty()) throw BadJournal("nenhum crash no diário para o período pedido");
  return out;
}

}  // namespace quorvane
