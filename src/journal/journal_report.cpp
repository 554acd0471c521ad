/*
 * Builds one day's figures from the journal and renders them as console lines, JSON or CSV.
 * Reading fills a DayReport table by table, skipping tables an older file lacks, and keeps real
 * runs and rehearsals apart. Settlements and left pairs are used twice: merged by time they give
 * the P&L curve, and matched to placements they close the pairs. The three renderers work from the
 * finished DayReport alone and do not touch the journal.
 */
#include "journal_report.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <set>
#include <stdexcept>

#include "journal_reader.h"
#include "number_text.h"
#include "spreadsheet_csv.h"

namespace quorvane {

namespace {

// Nearest-rank percentile of a sorted, non-empty list.
double percentile(const std::vector<double>& sorted, double p) {
  // For 4 values and p = 0.9, ceil(3.6) is rank 4, index 3. The bounds below keep p = 0 on the
  // first value and the index inside the list.
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Takes a copy, so the caller's order is untouched. The list must not be empty, because an even
// count reads index n / 2 - 1. For 1, 2, 3, 10 the result is 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::string brl(double v) { return brl_text(v, true); }

}  // namespace

// Summed from the per-kind counts, so the total agrees with the breakdown printed beside it.
int64_t DayReport::fault_total() const {
  int64_t n = 0;
  for (const auto& [k, c] : faults) n += c;
  return n;
}

bool valid_day(const std::string& day) {
  // The shape and digits are checked first so that std::stoi below cannot throw.
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (day[i] < '0' || day[i] > '9') return false;
  std::tm tm{};
  tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(day.substr(8, 2));
  // Noon keeps a valid date from producing -1, which timegm also returns for the last second of
  // 1969.
  tm.tm_hour = 12;
  // Kept aside because timegm rewrites its argument to a normalized date. For 2023-02-30 it
  // changes the fields to March 2, the comparison at the end fails, and the day is refused.
  const int y = tm.tm_year, m = tm.tm_mon, d = tm.tm_mday;
  if (m < 0 || m > 11 || d < 1) return false;
  if (timegm(&tm) == -1) return false;
  return tm.tm_year == y && tm.tm_mon == m && tm.tm_mday == d;
}

std::optional<int64_t> latest_run_id(const std::string& path) {
  Reader r(path);
  std::optional<int64_t> id;
  if (!r.has_table("runs")) return id;
  r.query("SELECT max(id) FROM runs", {}, [&](sqlite3_stmt* st) {
    // max() over an empty table still returns one row holding NULL, which must not become run 0.
    if (sqlite3_column_type(st, 0) != SQLITE_NULL) id = sqlite3_column_int64(st, 0);
  });
  return id;
}

std::vector<std::string> journal_days(const std::string& path) {
  Reader r(path);
  std::vector<std::string> days;
  // The union names both tables, so a file with only one of them gives no days.
  if (!r.has_table("crashes") || !r.has_table("settlements")) return days;
  // UNION removes duplicates, so a day with both crashes and settlements appears once. Days
  // written year first sort as text in date order.
  r.query("SELECT day FROM crashes UNION SELECT day FROM settlements ORDER BY day DESC", {},
          [&](sqlite3_stmt* st) { days.push_back(col_text(st, 0)); });
  return days;
}

namespace {

// Journals before rehearsals had real runs only.
bool records_rehearsals(Reader& r) { return r.has_column("runs", "rehearsal"); }

}  // namespace

// The text starts with AND, so it must follow an existing WHERE condition. Without the rehearsal
// column, the rehearsal side gets a condition that matches nothing and the real side needs no
// filter. The coalesce matters for a record with no run: NULL NOT IN a non-empty list is NULL and
// would drop the row, while 0 keeps it on the real side as long as no rehearsal has id 0.
std::string runs_clause(Reader& r, bool rehearsal) {
  if (!records_rehearsals(r)) return rehearsal ? " AND 0" : "";
  return std::string(" AND coalesce(run_id, 0) ") + (rehearsal ? "IN" : "NOT IN") +
         " (SELECT id FROM runs WHERE rehearsal = 1)";
}

bool day_has_rehearsal(const std::string& path, const std::string& day) {
  Reader r(path);
  bool found = false;
  // Checked before the query, which names both the rehearsal column and the crashes table. A
  // rehearsal that recorded no crash that day does not count.
  if (!records_rehearsals(r) || !r.has_table("crashes")) return false;
  r.query(
      "SELECT 1 FROM crashes WHERE day = ?1 AND run_id IN (SELECT id FROM runs WHERE rehearsal = 1) LIMIT 1",
      {day}, [&](sqlite3_stmt*) { found = true; });
  return found;
}

DayReport read_day_report(const std::string& path, const std::string& day, std::optional<int64_t> run_id,
                          bool rehearsal) {
  Reader r(path);
  DayReport rep;
  rep.day = day;
  rep.rehearsal = rehearsal;
  // Every query filters on the day and, when asked, the run; both are bound parameters.
  std::string where = run_id ? " WHERE day = ?1 AND run_id = ?2" : " WHERE day = ?1";
  // Real money and rehearsals are never counted together.
  if (rehearsal && !records_rehearsals(r)) return rep;
  where += runs_clause(r, rehearsal);
  // The order must match ?1 and ?2 in the WHERE text; ?2 is there only when a run was asked for.
  std::vector<std::string> params{day};
  if (run_id) params.push_back(std::to_string(*run_id));

  if (r.has_table("crashes"))
    r.query("SELECT count(*) FROM crashes" + where, params,
            [&](sqlite3_stmt* st) { rep.rounds = sqlite3_column_int64(st, 0); });

  if (r.has_table("gates"))
    r.query("SELECT gate, count(*) FROM gates" + where + " GROUP BY gate", params,
            [&](sqlite3_stmt* st) { rep.held_back[col_text(st, 0)] = sqlite3_column_int64(st, 1); });

  // Marks are written outside a run too (--unlock): they carry their side themselves. A run's
  // report shows the day's.
  if (r.has_table("limit_marks"))
    r.query(std::string(
                "SELECT id, at, day, kind, action, value FROM limit_marks WHERE day = ?1 AND rehearsal = ") +
                (rehearsal ? "1" : "0") + " ORDER BY id",
            {day}, [&](sqlite3_stmt* st) {
              rep.limit_marks.push_back(LimitMarkRow{col_int(st, 0).value_or(0), col_text(st, 1),
                                                     col_text(st, 2), col_text(st, 3), col_text(st, 4),
                                                     col_double(st, 5).value_or(0)});
            });

  std::vector<double> slips;
  if (r.has_table("watchers"))
    r.query("SELECT panel, clicked, mult, target FROM watchers" + where + " ORDER BY id", params,
            [&](sqlite3_stmt* st) {
              // A watcher that did not click is neither a win nor a slippage sample. A click
              // counts as a win even when its multiplier or target is missing; it then just adds
              // no sample.
              if (sqlite3_column_int(st, 1) == 0) return;
              (sqlite3_column_int(st, 0) == 0 ? rep.wins_p0 : rep.wins_p1) += 1;
              auto mult = col_double(st, 2), target = col_double(st, 3);
              // Negative means the cash-out came below its target: 1.98 against 2.00 gives -0.02.
              // That is why the worst slippage is the minimum.
              if (mult && target) slips.push_back(*mult - *target);
            });
  if (!slips.empty()) {
    rep.slippage_median = median(slips);
    rep.slippage_worst = *std::min_element(slips.begin(), slips.end());
  }

  // Files from before pairs were numbered have no pair_id: their rows are paired by order.
  const bool numbered = r.has_column("placements", "pair_id") && r.has_column("settlements", "pair_id");
  // The literal NULL keeps the column in its place for older files, so the same callbacks read
  // both kinds and col_int gives no number.
  const std::string pair_col = numbered ? "pair_id" : "NULL";
  struct Settle {
    std::string at;
    int64_t run_id;
    double crash, pnl_change, daily_pnl;
    std::string outcome;
    std::optional<int64_t> pair_id;
  };
  std::vector<Settle> settles;
  if (r.has_table("settlements"))
    r.query("SELECT at, run_id, crash, outcome, pnl_change, daily_pnl, " + pair_col + " FROM settlements" +
                where + " ORDER BY id",
            params, [&](sqlite3_stmt* st) {
              // The fields are filled in struct order, not SELECT order: outcome is column 3 but
              // comes after both P&L values here.
              settles.push_back(Settle{col_text(st, 0), sqlite3_column_int64(st, 1),
                                       sqlite3_column_double(st, 2), sqlite3_column_double(st, 4),
                                       sqlite3_column_double(st, 5), col_text(st, 3), col_int(st, 6)});
            });
  // Pairs an earlier run left out, taken care of at a start: booked into the day, or named as
  // unknown.
  struct Left {
    // from_run is the run that placed the pair. The run filter in the query applies to the row's
    // own run_id instead.
    std::string at;
    int64_t from_run, pair_id;
    std::string outcome;
    std::optional<double> pnl;
  };
  std::vector<Left> lefts;
  if (r.has_table("left_pairs"))
    r.query("SELECT at, from_run, pair_id, how, outcome, pnl_change FROM left_pairs" + where + " ORDER BY id",
            params, [&](sqlite3_stmt* st) {
              const std::string how = col_text(st, 3);
              Left l{col_text(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
                     col_text(st, 4), col_double(st, 5)};
              // The two counts are tested separately. A row whose `how` is not "none" and that
              // lacks an outcome or a P&L adds to neither.
              if (how == "none") rep.left_unknown += 1;
              if (!l.outcome.empty() && l.pnl) rep.left_settled += 1;
              lefts.push_back(std::move(l));
            });
  // The day's P&L moves with each settlement and each left pair booked, in time order.
  std::vector<std::pair<std::string, double>> moves;
  for (const Settle& s : settles) moves.emplace_back(s.at, s.pnl_change);
  for (const Left& l : lefts)
    if (!l.outcome.empty() && l.pnl) moves.emplace_back(l.at, *l.pnl);
  // Two sources are merged, so id order is not enough. The stable sort keeps settlements ahead of
  // left pairs with the same time.
  std::stable_sort(moves.begin(), moves.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  double running = 0.0;
  int64_t losing = 0;
  // With changes +10, -25 and +5 the running P&L goes 10, -15, -10, so the lowest point is -15 and
  // the day ends at -10. The lowest point starts at 0 and stays there on a day that never goes
  // below it.
  for (const auto& [at, change] : moves) {
    running += change;
    rep.min_pnl = std::min(rep.min_pnl, running);
    rep.curve.push_back(PnlPoint{at, running});
    // A loss must exceed half a cent, so a tiny floating-point remainder does not count. Anything
    // else, break-even included, resets the streak: -5, -5, 0, -5 gives a longest run of 2.
    losing = change < -0.005 ? losing + 1 : 0;
    rep.longest_losing_run = std::max(rep.longest_losing_run, losing);
  }
  rep.pnl = running;

  // Only placements where both panels succeeded become pairs. Id order matters later: older files
  // are matched oldest first, and the last row is the candidate for the pair in flight.
  if (r.has_table("placements"))
    r.query("SELECT at, run_id, row, unit, stake_p0, target_p0, stake_p1, target_p1, method_p0, " + pair_col +
                " FROM placements" + where + " AND ok_p0 = 1 AND ok_p1 = 1 ORDER BY id",
            params, [&](sqlite3_stmt* st) {
              PairRow p;
              p.pair_id = col_int(st, 9);
              p.at = col_text(st, 0);
              p.run_id = sqlite3_column_int64(st, 1);
              p.row = sqlite3_column_int64(st, 2);
              p.unit = sqlite3_column_double(st, 3);
              p.stake_p0 = sqlite3_column_double(st, 4);
              p.target_p0 = sqlite3_column_double(st, 5);
              p.stake_p1 = sqlite3_column_double(st, 6);
              p.target_p1 = sqlite3_column_double(st, 7);
              p.method = col_text(st, 8);
              rep.pair_rows.push_back(p);
            });
  rep.pairs = static_cast<int64_t>(rep.pair_rows.size());
  // The bets of a numbered pair that did not count: such a pair closes with no settlement.
  std::map<std::pair<int64_t, int64_t>, int> refused;
  if (numbered && r.has_table("refusals"))
    r.query("SELECT run_id, pair_id FROM refusals" + where, params, [&](sqlite3_stmt* st) {
      if (auto id = col_int(st, 1)) refused[{sqlite3_column_int64(st, 0), *id}] += 1;
    });
  for (size_t i = 0; i < rep.pair_rows.size(); ++i) {
    PairRow& p = rep.pair_rows[i];
    // Both bets must have been refused to close the pair here. With a single refusal it stays open
    // for its settlement. A pair with no refusals reads as 0 from the map.
    if (!p.pair_id || refused[{p.run_id, *p.pair_id}] < 2) continue;
    p.settled = true;
    p.outcome = "refused";
    p.pnl_change = 0.0;
  }
  // A settlement closes the pair of its number; one with no number (an older file) closes the
  // oldest pair of its run still open and placed before it.
  for (const Settle& s : settles) {
    for (size_t i = 0; i < rep.pair_rows.size(); ++i) {
      PairRow& p = rep.pair_rows[i];
      // Skipping closed pairs gives each settlement a pair of its own. In an older file, pairs
      // placed at 10:00 and 10:05 in one run and settled at 10:06 and 10:07 close in that order;
      // without the check both settlements would land on the first.
      if (p.settled || p.run_id != s.run_id) continue;
      if (s.pair_id ? p.pair_id != s.pair_id : p.at > s.at) continue;
      p.settled = true;
      p.crash = s.crash;
      p.outcome = s.outcome;
      p.pnl_change = s.pnl_change;
      p.daily_pnl = s.daily_pnl;
      break;
    }
  }
  // Runs after the settlements, so a pair its own run settled keeps that result. A left pair with
  // no outcome is closed as "unknown" with no P&L change, and an unnumbered pair never matches.
  for (const Left& l : lefts) {
    for (PairRow& p : rep.pair_rows) {
      if (p.settled || p.run_id != l.from_run || p.pair_id != l.pair_id) continue;
      p.settled = true;
      p.outcome = l.outcome.empty() ? "unknown" : l.outcome;
      p.pnl_change = l.outcome.empty() ? std::nullopt : l.pnl;
      break;
    }
  }
  // Only the newest pair can be in flight. An older pair still open stays unsettled in pair_rows
  // but is not reported here.
  if (!rep.pair_rows.empty() && !rep.pair_rows.back().settled) rep.in_flight = rep.pair_rows.back();

  if (r.has_table("latencies")) {
    std::vector<double> lat;
    r.query("SELECT crash_to_armed_ms FROM latencies" + where, params,
            [&](sqlite3_stmt* st) { lat.push_back(sqlite3_column_double(st, 0)); });
    if (!lat.empty()) {
      // percentile needs sorted input; median sorts its own copy.
      std::sort(lat.begin(), lat.end());
      rep.latency_median_ms = median(lat);
      rep.latency_p90_ms = percentile(lat, 0.9);
    }
  }

  if (r.has_table("events"))
    r.query("SELECT kind, count(*) FROM events" + where + " GROUP BY kind", params, [&](sqlite3_stmt* st) {
      const std::string kind = col_text(st, 0);
      // Other kinds of events are not faults and stay out of the counts.
      if (FAULT_KINDS.count(kind)) rep.faults[kind] = sqlite3_column_int64(st, 1);
    });

  if (r.has_table("balances"))
    r.query("SELECT count(*) FROM balances" + where + " AND mismatch = 1", params,
            [&](sqlite3_stmt* st) { rep.balance_mismatches = sqlite3_column_int64(st, 0); });
  return rep;
}

// An optional figure without a value gets a "none" wording or its line is left out, so the number
// of lines varies from day to day.
std::vector<std::string> report_lines(const DayReport& r) {
  std::vector<std::string> out;
  out.push_back("relatório do dia " + r.day + (r.rehearsal ? " — ENSAIO (pares virtuais, nenhum real)" : ""));
  out.push_back("  rodadas vistas: " + std::to_string(r.rounds));
  out.push_back("  pares apostados: " + std::to_string(r.pairs));
  out.push_back("  vitórias: P0=" + std::to_string(r.wins_p0) + " P1=" + std::to_string(r.wins_p1));
  out.push_back("  P&L do dia: " + brl(r.pnl) + " (ponto mais baixo " + brl(r.min_pnl) + ")");
  out.push_back("  maior sequência de perdas: " + std::to_string(r.longest_losing_run));
  std::string held;
  for (const auto& [gate, n] : r.held_back)
    held += (held.empty() ? "" : ", ") + gate + "=" + std::to_string(n);
  out.push_back("  rodadas seguradas por gate: " + (held.empty() ? std::string("nenhuma") : held));
  // The median and the worst value are set together, so testing one covers both; the same holds
  // for the latency pair below.
  if (r.slippage_median)
    out.push_back("  slippage do saque: mediana " + signed_fixed(*r.slippage_median, 2) + "× pior " +
                  signed_fixed(*r.slippage_worst, 2) + "×");
  else
    out.push_back("  slippage do saque: sem saques");
  if (r.latency_median_ms)
    out.push_back("  crash→armado: mediana " + fixed(*r.latency_median_ms, 1) + " ms, p90 " +
                  fixed(*r.latency_p90_ms, 1) + " ms");
  else
    out.push_back("  crash→armado: sem medidas");
  std::string faults;
  for (const auto& [kind, n] : r.faults)
    faults += (faults.empty() ? "" : ", ") + kind + "=" + std::to_string(n);
  out.push_back("  falhas: " + std::to_string(r.fault_total()) + (faults.empty() ? "" : " (" + faults + ")"));
  out.push_back("  divergências de saldo: " + std::to_string(r.balance_mismatches));
  if (!r.limit_marks.empty()) {
    std::string marks;
    for (const LimitMarkRow& m : r.limit_marks) {
      // Any kind other than "loss" and "profit" is titled as the losing streak, but only "streak"
      // itself prints its value as a whole number instead of money.
      const std::string title = m.kind == "loss"     ? "perda do dia"
                                : m.kind == "profit" ? "meta de lucro do dia"
                                                     : "perdas seguidas";
      const std::string value =
          m.kind == "streak" ? std::to_string(static_cast<long long>(m.value)) : brl_text(m.value);
      // Cuts the clock time out of the timestamp: "2024-05-01 14:03:22.120" gives "14:03:22". A
      // text shorter than 19 characters is shown whole.
      const std::string time = m.at.size() >= 19 ? m.at.substr(11, 8) : m.at;
      marks += (marks.empty() ? "" : "; ") + title + (m.action == "lifted" ? " liberado" : " parou o dia") +
               " às " + time + " (limite " + value + ")";
    }
    out.push_back("  limites do usuário: " + marks);
  }
  if (r.left_settled || r.left_unknown)
    out.push_back("  pares deixados por uma execução anterior: " + std::to_string(r.left_settled) +
                  " liquidado(s) na partida, " + std::to_string(r.left_unknown) +
                  " sem resultado conhecido (nada registrado)");
  if (r.in_flight) {
    const PairRow& p = *r.in_flight;
    // This pair's stakes are not in the P&L line above, so the line states the sum at risk: stakes
    // of 10 and 5 show 15.
    out.push_back("  par em voo (sem crash ainda, fora do P&L): P0 " + brl_text(p.stake_p0) + "@" +
                  fixed(p.target_p0, 2) + "× | P1 " + brl_text(p.stake_p1) + "@" + fixed(p.target_p1, 2) +
                  "× — em jogo " + brl_text(p.stake_p0 + p.stake_p1));
  }
  return out;
}

// Amounts go out as plain numbers, not formatted text. The keys are the same for each report, so a
// reader can rely on finding them even when a figure is missing.
Json report_json(const DayReport& r) {
  Json j = Json::object();
  j["day"] = r.day;
  j["rehearsal"] = r.rehearsal;
  j["rounds"] = r.rounds;
  j["pairs"] = r.pairs;
  j["pnl_brl"] = r.pnl;
  j["min_pnl_brl"] = r.min_pnl;
  j["wins_p0"] = r.wins_p0;
  j["wins_p1"] = r.wins_p1;
  j["longest_losing_run"] = r.longest_losing_run;
  Json held = Json::object();
  for (const auto& [gate, n] : r.held_back) held[gate] = n;
  j["held_back"] = held;
  Json slip = Json::object();
  slip["median"] = r.slippage_median ? Json(*r.slippage_median) : Json();
  slip["worst"] = r.slippage_worst ? Json(*r.slippage_worst) : Json();
  j["slippage"] = slip;
  Json lat = Json::object();
  lat["median"] = r.latency_median_ms ? Json(*r.latency_median_ms) : Json();
  lat["p90"] = r.latency_p90_ms ? Json(*r.latency_p90_ms) : Json();
  j["latency_ms"] = lat;
  j["faults"] = r.fault_total();
  Json fk = Json::object();
  for (const auto& [kind, n] : r.faults) fk[kind] = n;
  j["faults_by_kind"] = fk;
  j["balance_mismatches"] = r.balance_mismatches;
  j["left_pairs"] = Json{{"settled", r.left_settled}, {"unknown", r.left_unknown}};
  Json marks = Json::array();
  for (const LimitMarkRow& m : r.limit_marks)
    marks.push_back(Json{{"at", m.at}, {"kind", m.kind}, {"action", m.action}, {"value", m.value}});
  j["limit_marks"] = marks;
  if (r.in_flight) {
    const PairRow& p = *r.in_flight;
    j["in_flight"] = Json{{"at", p.at},
                          {"stake_p0", p.stake_p0},
                          {"target_p0", p.target_p0},
                          {"stake_p1", p.stake_p1},
                          {"target_p1", p.target_p1}};
  } else {
    // Set explicitly so the key exists when no pair is in flight.
    j["in_flight"] = nullptr;
  }
  return j;
}

// The cells of a row must keep the order of the 13 headings. An open pair shows "em voo" as its
// result, and this covers older open pairs too, not just the one in in_flight.
std::string report_csv(const DayReport& r) {
  CsvTable t({"data e hora", "execução", "linha", "unidade (R$)", "aposta P0 (R$)", "alvo P0",
              "aposta P1 (R$)", "alvo P1", "método", "crash", "resultado", "variação do P&L (R$)",
              "P&L do dia (R$)"});
  for (const PairRow& p : r.pair_rows)
    t.add_row({csv_date_time(p.at), std::to_string(p.run_id), std::to_string(p.row), csv_number(p.unit, 2),
               csv_number(p.stake_p0, 2), csv_number(p.target_p0, 2), csv_number(p.stake_p1, 2),
               csv_number(p.target_p1, 2), p.method, csv_number(p.crash, 2), p.settled ? p.outcome : "em voo",
               csv_number(p.pnl_change, 2), csv_number(p.daily_pnl, 2)});
  return t.text();
}

}  // namespace quorvane
