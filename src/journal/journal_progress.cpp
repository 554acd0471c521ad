/*
 * Restores the point where the last run of one side, real money or rehearsal, stopped. The newest
 * progression is loaded first; if it still has a pair out, later records about that pair are
 * applied to it. Only a pair that remains out after that gets the crashes before it loaded. The
 * helpers fill one shared SavedProgress and depend on this order.
 */
#include "journal_progress.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>

#include "journal_reader.h"

namespace quorvane {

namespace {

// Leaves `out` empty when this side has no progression. The column numbers below follow the SELECT
// list, so a column added in the middle shifts those after it. The inner join passes over a
// progression whose run has no row in runs.
void read_last_progress(Reader& r, bool rehearsal, std::optional<SavedProgress>& out) {
  // The rehearsal flag picks one of two literal statements; nothing outside goes into the text.
  const std::string sql =
      std::string(
          "SELECT p.run_id, p.at, p.day, p.strategy, p.unit, p.schedule, p.round_idx, "
          "p.daily_pnl, p.cycles_completed, p.cycles_lost, p.daily_bets, p.pair_id, "
          "p.pair_row, p.stake_p0, p.target_p0, p.stake_p1, p.target_p1, p.balance_before, "
          "p.told_round, p.told_pnl "
          "FROM progress p JOIN runs r ON r.id = p.run_id WHERE r.rehearsal = ") +
      (rehearsal ? "1" : "0") + " ORDER BY p.id DESC LIMIT 1";
  r.query(sql, {}, [&](sqlite3_stmt* st) {
    SavedProgress s;
    s.run_id = col_int(st, 0).value_or(0);
    s.at = col_text(st, 1);
    s.day = col_text(st, 2);
    ProgressRecord& p = s.progress;
    p.strategy = col_text(st, 3);
    p.unit = col_double(st, 4).value_or(0);
    p.schedule = col_text(st, 5);
    p.round_idx = col_int(st, 6).value_or(0);
    p.daily_pnl = col_double(st, 7).value_or(0);
    p.cycles_completed = col_int(st, 8).value_or(0);
    p.cycles_lost = col_int(st, 9).value_or(0);
    p.daily_bets = col_int(st, 10).value_or(0);
    p.told_round = col_int(st, 18).value_or(0);
    p.told_pnl = col_double(st, 19).value_or(0);
    // A NULL pair_id means no pair was out, and the row's stakes and targets are then ignored.
    if (const auto id = col_int(st, 11)) {
      OutPair o;
      o.pair_id = *id;
      o.row = col_int(st, 12).value_or(0);
      o.stake_p0 = col_double(st, 13).value_or(0);
      o.target_p0 = col_double(st, 14).value_or(0);
      o.stake_p1 = col_double(st, 15).value_or(0);
      o.target_p1 = col_double(st, 16).value_or(0);
      o.balance_before = col_double(st, 17);
      p.pair = o;
    }
    out = std::move(s);
  });
}

// The pair out was settled by its own run after the progression was written (the process was
// ended before the next one was): its settlement's values are the progression's.
void book_later_settlement(Reader& r, SavedProgress& s) {
  const std::string run = std::to_string(s.run_id), pair = std::to_string(s.progress.pair->pair_id);
  bool settled = false;
  r.query(
      "SELECT outcome, daily_pnl, round_idx, cycles FROM settlements WHERE run_id = ? AND pair_id = ? "
      "ORDER BY id DESC LIMIT 1",
      {run, pair}, [&](sqlite3_stmt* st) {
        settled = true;
        ProgressRecord& p = s.progress;
        // The query reads no count of lost cycles, so it is raised here: 2 saved and a "cycle_end"
        // give 3. The other figures replace the saved ones, except that a NULL keeps what was
        // saved.
        if (col_text(st, 0) == "cycle_end") p.cycles_lost += 1;
        p.daily_pnl = col_double(st, 1).value_or(p.daily_pnl);
        p.round_idx = col_int(st, 2).value_or(p.round_idx);
        p.cycles_completed = col_int(st, 3).value_or(p.cycles_completed);
      });
  bool taken_care_of = false;
  if (!settled)
    r.query("SELECT 1 FROM left_pairs WHERE from_run = ? AND pair_id = ? LIMIT 1", {run, pair},
            [&](sqlite3_stmt*) { taken_care_of = true; });
  // Either record closes the pair, but a left_pairs row leaves the figures as they were saved.
  if (settled || taken_care_of) s.progress.pair.reset();
}

void read_crashes_before(Reader& r, SavedProgress& s) {
  // Descending order makes the limit keep the newest six: from ids 1 to 9 it reads 9 down to 4,
  // and the reverse below returns 4 to 9. A NULL value is dropped without an older crash taking
  // its place.
  r.query("SELECT value FROM crashes WHERE run_id = ? AND received_at <= ? ORDER BY id DESC LIMIT 6",
          {std::to_string(s.run_id), s.at}, [&](sqlite3_stmt* st) {
            if (const auto v = col_double(st, 0)) s.crashes_before.push_back(*v);
          });
  std::reverse(s.crashes_before.begin(), s.crashes_before.end());
}

}  // namespace

std::optional<SavedProgress> read_saved_progress(const std::string& path, bool rehearsal) {
  std::optional<SavedProgress> out;
  try {
    Reader r(path);
    if (!r.has_table("progress")) return std::nullopt;
    // If this or a later query throws, the whole result is dropped, so a half-updated progression
    // is not returned.
    read_last_progress(r, rehearsal, out);
    if (out && out->progress.pair) {
      book_later_settlement(r, *out);
      if (out->progress.pair) read_crashes_before(r, *out);
    }
  } catch (const std::exception&) {
    return std::nullopt;  // a journal that cannot be read has nothing to take up
  }
  return out;
}

}  // namespace quorvane
