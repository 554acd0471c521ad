/*
 * Builds one day's history: the day report comes first, then the gates, events and watchers tables
 * are read from the same journal, each skipped when the file lacks it. Watcher rows are held in
 * memory and matched to the report's settled pairs at the end, because the match needs both the
 * pair rows and the watchers loaded.
 */
#include "journal_history.h"

#include <sqlite3.h>

#include "journal_reader.h"

namespace quorvane {

namespace {

struct WatcherRow {
  std::string at;
  int64_t run_id = 0;
  int panel = 0;
  PanelCashout result;
  std::optional<int64_t> pair_id;
};

}  // namespace

DayHistory read_day_history(const std::string& path, const std::string& day) {
  DayHistory h;
  h.report = read_day_report(path, day);
  Reader r(path);
  const std::vector<std::string> params{day};
  const std::string real = runs_clause(r, false);
  if (day_has_rehearsal(path, day)) h.rehearsal = read_day_report(path, day, std::nullopt, true);

  if (r.has_table("gates"))
    r.query("SELECT at, run_id, gate, reason FROM gates WHERE day = ?1" + real + " ORDER BY id", params,
            [&](sqlite3_stmt* st) {
              h.held.push_back(
                  HeldRound{col_text(st, 0), sqlite3_column_int64(st, 1), col_text(st, 2), col_text(st, 3)});
            });

  if (r.has_table("events"))
    r.query("SELECT at, kind, detail FROM events WHERE day = ?1" + real + " ORDER BY id", params,
            [&](sqlite3_stmt* st) {
              std::string kind = col_text(st, 1);
              if (FAULT_KINDS.count(kind))
                h.faults.push_back(FaultMark{col_text(st, 0), std::move(kind), col_text(st, 2)});
            });

  std::vector<WatcherRow> watchers;
  // A journal without the pair_id column selects NULL in its place, so the column positions hold
  // and its rows are matched by time.
  if (r.has_table("watchers"))
    r.query("SELECT at, run_id, panel, clicked, mult, " +
                std::string(r.has_column("watchers", "pair_id") ? "pair_id" : "NULL") +
                " FROM watchers WHERE day = ?1" + real + " ORDER BY id",
            params, [&](sqlite3_stmt* st) {
              WatcherRow w;
              w.at = col_text(st, 0);
              w.run_id = sqlite3_column_int64(st, 1);
              w.panel = sqlite3_column_int(st, 2);
              w.result.read = true;
              w.result.clicked = sqlite3_column_int(st, 3) != 0;
              if (w.result.clicked) w.result.mult = col_double(st, 4);
              w.pair_id = col_int(st, 5);
              watchers.push_back(std::move(w));
            });

  const auto& pairs = h.report.pair_rows;
  // Index i means the same pair here and in pair_rows; pairs skipped below keep read = false.
  h.cashouts.assign(pairs.size(), {});
  for (size_t i = 0; i < pairs.size(); ++i) {
    const PairRow& p = pairs[i];
    if (!p.settled) continue;
    // The run's next placement closes the pair's stretch of the journal.
    std::optional<std::string> until;
    // Takes the first later entry of the same run, so this relies on pair_rows being in placement
    // order. With placements at 10:00:00.000 and 10:01:30.000, a watcher at 10:01:29.999 belongs
    // to the first and one at 10:01:30.000 does not.
    for (size_t j = i + 1; j < pairs.size(); ++j)
      if (pairs[j].run_id == p.run_id) {
        until = pairs[j].at;
        break;
      }
    for (const WatcherRow& w : watchers) {
      if (w.run_id != p.run_id) continue;
      // A numbered pair's watchers carry its number; older journals pair them by time.
      if (p.pair_id && w.pair_id) {
        if (*p.pair_id != *w.pair_id) continue;
      } else if (w.at < p.at || (until && w.at >= *until)) {
        continue;
      }
      // Watchers come in id order, so a later result for a panel replaces the earlier one. Other
      // panel numbers would index outside the two-element array.
      if (w.panel == 0 || w.panel == 1) h.cashouts[i][static_cast<size_t>(w.panel)] = w.result;
    }
  }
  return h;
}

}  // namespace quorvane
