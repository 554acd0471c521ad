#include "journal_crashes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace quorvane {

namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// The journal writes every time as "YYYY-MM-DD HH:MM:SS.mmm". Such a time is kept as the number
// its digits spell, which sorts as the text does; a time in any other form is kept as text.
constexpr std::string_view STAMP_FORM = "0000-00-00 00:00:00.000";

std::optional<int64_t> stamp_number(std::string_view at) {
  if (at.size() != STAMP_FORM.size()) return std::nullopt;
  int64_t n = 0;
  for (size_t i = 0; i < at.size(); ++i) {
    if (STAMP_FORM[i] != '0') {
      if (at[i] != STAMP_FORM[i]) return std::nullopt;
    } else if (at[i] < '0' || at[i] > '9') {
      return std::nullopt;
    } else {
      n = n * 10 + (at[i] - '0');
    }
  }
  return n;
}

void stamp_text(int64_t n, std::string& out) {
  out.assign(STAMP_FORM);
  for (size_t i = out.size(); i-- > 0;)
    if (STAMP_FORM[i] == '0') {
      out[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
}

// A year holds hundreds of thousands of crashes: they are kept compact until they are handed
// out, each colour once.
struct Crashes {
  struct Row {
    double value;
    int64_t stamp;  // the time's number, when `odd` is 0
    uint32_t odd;   // else 1 + its index in `odd_times`
    uint32_t zgap;  // index in `colours`
  };
  std::vector<Row> rows;
  std::vector<std::string> odd_times;
  std::vector<std::string> colours;
  std::unordered_map<std::string, uint32_t> colour_index;
  uint32_t last_colour = 0;

  void time_of(const Row& r, std::string& out) const {
    if (r.odd == 0) {
      stamp_text(r.stamp, out);
    } else {
      out.assign(odd_times[r.odd - 1]);
    }
  }

  bool earlier(const Row& a, const Row& b) const {
    if (a.odd == 0 && b.odd == 0) return a.stamp < b.stamp;
    std::string ta, tb;
    time_of(a, ta);
    time_of(b, tb);
    return ta < tb;
  }

  void add(double value, std::string_view at, std::string_view zgap) {
    // Most rounds carry the colour of the one before.
    if (colours.empty() || colours[last_colour] != zgap) {
      auto it = colour_index.find(std::string(zgap));
      if (it == colour_index.end()) {
        it = colour_index.emplace(std::string(zgap), static_cast<uint32_t>(colours.size())).first;
        colours.emplace_back(zgap);
      }
      last_colour = it->second;
    }
    Row row{value, 0, 0, last_colour};
    if (const auto n = stamp_number(at)) {
      row.stamp = *n;
    } else {
      odd_times.emplace_back(at);
      row.odd = static_cast<uint32_t>(odd_times.size());
    }
    rows.push_back(row);
  }
};

std::string_view column_view(sqlite3_stmt* st, int col) {
  const unsigned char* t = sqlite3_column_text(st, col);
  if (!t) return {};
  return std::string_view(reinterpret_cast<const char*>(t),
                          static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

Statement prepare(sqlite3* db, const std::string& sql, const std::string& path) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    throw BadJournal("diário ilegível (" + std::string(sqlite3_errmsg(db)) + "): " + path);
  return Statement(raw);
}

// Binds the days; a bound the statement does not use is left alone.
void bind_days(sqlite3_stmt* st, const std::string& from, const std::string& to) {
  if (!from.empty()) sqlite3_bind_text(st, 1, from.c_str(), -1, SQLITE_TRANSIENT);
  if (!to.empty()) sqlite3_bind_text(st, 2, to.c_str(), -1, SQLITE_TRANSIENT);
}

// The first and the last row of the crashes of the days asked for (`days`: the conditions on
// them), found through the day index; the whole table when the days leave none of its own out.
std::pair<int64_t, int64_t> stretch(sqlite3* db, const std::string& path, const std::string& from,
                                    const std::string& to, const std::string& days) {
  // Each of these is one step down an index.
  Statement ends = prepare(db,
                           "SELECT (SELECT min(day) FROM crashes), (SELECT max(day) FROM crashes), "
                           "(SELECT min(rowid) FROM crashes), (SELECT max(rowid) FROM crashes)",
                           path);
  if (sqlite3_step(ends.get()) != SQLITE_ROW) return {0, -1};
  const std::string_view first = column_view(ends.get(), 0), last = column_view(ends.get(), 1);
  const bool cuts =
      (!from.empty() && std::string_view(from) > first) || (!to.empty() && std::string_view(to) < last);
  if (!cuts) return {sqlite3_column_int64(ends.get(), 2), sqlite3_column_int64(ends.get(), 3)};
  Statement st = prepare(db, "SELECT min(rowid), max(rowid) FROM crashes WHERE 1" + days, path);
  bind_days(st.get(), from, to);
  if (sqlite3_step(st.get()) != SQLITE_ROW || sqlite3_column_type(st.get(), 0) == SQLITE_NULL) return {0, -1};
  return {sqlite3_column_int64(st.get(), 0), sqlite3_column_int64(st.get(), 1)};
}

Crashes read_range(const std::string& path, const std::string& from, const std::string& to) {
  sqlite3* raw = nullptr;
  // One thread reads through this connection: SQLite need not lock it on every call.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) throw BadJournal("não consegui abrir o diário " + path);
  sqlite3_busy_timeout(db.get(), 2000);

  // The days are always bound parameters; the text around them is this program's own.
  std::string days;
  if (!from.empty()) days += " AND day >= ?1";
  if (!to.empty()) days += " AND day <= ?2";
  // Crashes are written in the order they are seen, and a range of days is a stretch of the
  // table: it is read in that order between the first and the last crash of the range, never
  // sorted by SQLite.
  // One snapshot for both reads, whatever a running operator appends meanwhile.
  sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
  const auto [first, last] = stretch(db.get(), path, from, to, days);
  Statement st = prepare(
      db.get(),
      "SELECT received_at, value, zgap FROM crashes WHERE rowid BETWEEN ?3 AND ?4" + days + " ORDER BY rowid",
      path);
  bind_days(st.get(), from, to);
  sqlite3_bind_int64(st.get(), 3, first);
  sqlite3_bind_int64(st.get(), 4, last);

  Crashes out;
  // Rows of one table are numbered one after another: room for them all at once (within
  // reason: a damaged file may number them anyhow).
  if (last >= first) {
    const uint64_t span = static_cast<uint64_t>(last) - static_cast<uint64_t>(first);
    const size_t rows = static_cast<size_t>(std::min<uint64_t>(span, uint64_t{1} << 22)) + 1;
    out.rows.reserve(rows);
  }
  int step;
  while ((step = sqlite3_step(st.get())) == SQLITE_ROW) {
    const std::string_view at = column_view(st.get(), 0);
    const int type = sqlite3_column_type(st.get(), 1);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT)
      throw BadJournal("diário com crash não numérico em " + std::string(at));
    const double value = sqlite3_column_double(st.get(), 1);
    if (value < 1.0) throw BadJournal("diário com crash abaixo de 1.00 em " + std::string(at));
    out.add(value, at, column_view(st.get(), 2));
  }
  if (step != SQLITE_DONE) throw BadJournal("erro lendo o diário: " + std::string(sqlite3_errmsg(db.get())));
  if (out.rows.empty()) throw BadJournal("nenhum crash no diário para o período pedido");
  return out;
}

}  // namespace

size_t for_each_journal_crash(const std::string& path, const std::string& from, const std::string& to,
                              const std::function<bool(const CrashRecord&)>& each,
                              const std::function<void(size_t)>& total) {
  Crashes c = read_range(path, from, to);
  if (total) total(c.rows.size());
  // In the order of their times, the order written between equal times. The writer goes
  // forward in time, so this only moves anything when the machine's clock went back.
  const auto earlier = [&](const Crashes::Row& a, const Crashes::Row& b) { return c.earlier(a, b); };
  if (!std::is_sorted(c.rows.begin(), c.rows.end(), earlier))
    std::stable_sort(c.rows.begin(), c.rows.end(), earlier);
  CrashRecord rec;
  for (const Crashes::Row& r : c.rows) {
    rec.value = r.value;
    c.time_of(r, rec.received_at);
    rec.zgap = c.colours[r.zgap];
    if (!each(rec)) break;
  }
  return c.rows.size();
}

std::vector<CrashRecord> read_journal_crashes(const std::string& path, const std::string& from,
                                              const std::string& to) {
  std::vector<CrashRecord> out;
  for_each_journal_crash(path, from, to, [&](const CrashRecord& rec) {
    out.push_back(rec);
    return true;
  });
  return out;
}

}  // namespace quorvane
