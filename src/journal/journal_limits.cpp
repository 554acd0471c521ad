#include "journal_limits.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "journal_reader.h"

namespace quorvane {

namespace {

bool file_exists(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0;
}

// Below this a pair's P&L is a loss; above its opposite, a win; between, neither (both bets
// refused, or nothing paid nor lost).
constexpr double LOSS_BELOW = -0.005;

// One pair of a side, with what is known of its outcome. The rehearsal flag picks one of two
// literal statements; the day is a bound parameter.
std::string pairs_sql(bool rehearsal, const std::string& where_order) {
  return std::string(
             "SELECT p.run_id, p.pair_id, p.day, "
             "CASE WHEN p.ok_p0 = 1 AND NOT EXISTS (SELECT 1 FROM refusals f WHERE f.run_id = p.run_id "
             "AND f.pair_id = p.pair_id AND f.panel = 0) THEN p.stake_p0 ELSE 0 END, "
             "CASE WHEN p.ok_p1 = 1 AND NOT EXISTS (SELECT 1 FROM refusals f WHERE f.run_id = p.run_id "
             "AND f.pair_id = p.pair_id AND f.panel = 1) THEN p.stake_p1 ELSE 0 END, "
             "COALESCE((SELECT s.pnl_change FROM settlements s WHERE s.run_id = p.run_id AND "
             "s.pair_id = p.pair_id ORDER BY s.id LIMIT 1), "
             "(SELECT l.pnl_change FROM left_pairs l WHERE l.from_run = p.run_id AND l.pair_id = p.pair_id "
             "AND l.pnl_change IS NOT NULL ORDER BY l.id LIMIT 1), "
             // A pair still out at a later start is that run's pair number 0.
             "(SELECT s.pnl_change FROM left_pairs l JOIN settlements s ON s.run_id = l.run_id AND "
             "s.pair_id = 0 WHERE l.from_run = p.run_id AND l.pair_id = p.pair_id AND l.how = 'still_out' "
             "ORDER BY s.id LIMIT 1)), "
             "p.at "
             "FROM placements p JOIN runs r ON r.id = p.run_id WHERE r.rehearsal = ") +
         (rehearsal ? "1" : "0") + " AND p.pair_id IS NOT NULL " + where_order;
}

const char* side(bool rehearsal) { return rehearsal ? "1" : "0"; }

}  // namespace

DayMoneyRecord read_day_money(const std::string& path, bool rehearsal, const std::string& day) {
  DayMoneyRecord out;
  out.day = day;
  if (!file_exists(path)) return out;
  Reader r(path);
  if (!r.has_table("placements") || !r.has_column("placements", "pair_id") || !r.has_table("left_pairs") ||
      !r.has_column("runs", "rehearsal"))
    return out;

  r.query(pairs_sql(rehearsal, "AND p.day = ? ORDER BY p.id"), {day}, [&](sqlite3_stmt* st) {
    const double s0 = col_double(st, 3).value_or(0), s1 = col_double(st, 4).value_or(0);
    if (s0 <= 0 && s1 <= 0) return;  // nothing went on the table
    out.pairs += 1;
    if (const auto pnl = col_double(st, 5)) {
      out.settled += *pnl;
    } else {
      out.open.push_back(
          OpenPairRow{col_int(st, 0).value_or(0), col_int(st, 1).value_or(0), col_text(st, 2), s0, s1});
    }
  });

  // Marks: the streak's since its last lift, and the day's of the other two.
  std::string streak_since;  // "at" of the streak's last lift
  if (r.has_table("limit_marks")) {
    const std::string sql =
        std::string("SELECT id, at, day, kind, action, value FROM limit_marks WHERE rehearsal = ") +
        side(rehearsal) + " AND (day = ? OR kind = 'streak') ORDER BY id";
    r.query(sql, {day}, [&](sqlite3_stmt* st) {
      LimitMarkRow m{
          col_int(st, 0).value_or(0),   col_text(st, 1), col_text(st, 2), col_text(st, 3), col_text(st, 4),
          col_double(st, 5).value_or(0)};
      if (m.kind == "streak" && m.action == "lifted") {
        // Marks before the last lift are over.
        std::vector<LimitMarkRow> kept;
        for (auto& k : out.marks)
          if (k.kind != "streak") kept.push_back(std::move(k));
        out.marks = std::move(kept);
        streak_since = m.at;
      }
      out.marks.push_back(std::move(m));
    });
    r.query(std::string("SELECT COALESCE(MAX(id), 0) FROM limit_marks WHERE rehearsal = ") + side(rehearsal),
            {}, [&](sqlite3_stmt* st) { out.last_mark_id = col_int(st, 0).value_or(0); });
  }

  // The streak: newest pair back to the last win, or the lift. Pairs whose outcome is not known
  // and pairs that neither lost nor won leave it as it was. A streak longer than the look-back is
  // past any limit a person sets.
  bool ended = false;
  r.query(pairs_sql(rehearsal, "ORDER BY p.id DESC LIMIT 5000"), {}, [&](sqlite3_stmt* st) {
    if (ended) return;
    if (!streak_since.empty() && col_text(st, 6) < streak_since) {
      ended = true;
      return;
    }
    const auto pnl = col_double(st, 5);
    if (!pnl) return;
    if (*pnl < LOSS_BELOW) {
      out.streak += 1;
    } else if (*pnl > -LOSS_BELOW) {
      ended = true;
    }
  });
  return out;
}

std::vector<LimitMarkRow> read_limit_marks_after(const std::string& path, bool rehearsal, int64_t after_id) {
  std::vector<LimitMarkRow> out;
  if (!file_exists(path)) return out;
  Reader r(path);
  if (!r.has_table("limit_marks")) return out;
  const std::string sql =
      std::string("SELECT id, at, day, kind, action, value FROM limit_marks WHERE rehearsal = ") +
      side(rehearsal) + " AND id > ? ORDER BY id";
  r.query(sql, {std::to_string(after_id)}, [&](sqlite3_stmt* st) {
    out.push_back(LimitMarkRow{col_int(st, 0).value_or(0), col_text(st, 1), col_text(st, 2), col_text(st, 3),
                               col_text(st, 4), col_double(st, 5).value_or(0)});
  });
  return out;
}

}  // namespace quorvane
