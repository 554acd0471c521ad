// A day's figures read back from the journal: for the terminal report, the CSV export
// and the history window. Reads through its own read-only connection, so it works while
// an operator is writing, and on files of any earlier schema version.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journal_limits.h"
#include "plain_text.h"

namespace quorvane {

// One pair placed (both panels programmed), with the settlement that closed it.
struct PairRow {
  std::string at;
  std::optional<int64_t> pair_id;  // the pair's own number in its run; none in older journals
  int64_t run_id = 0;
  int64_t row = 0;
  double unit = 0.0;
  double stake_p0 = 0.0, target_p0 = 0.0;
  double stake_p1 = 0.0, target_p1 = 0.0;
  std::string method;
  bool settled = false;
  std::optional<double> crash;
  std::string outcome;
  std::optional<double> pnl_change;
  std::optional<double> daily_pnl;
};

struct PnlPoint {
  std::string at;
  double pnl = 0.0;  // the day's running P&L after this settlement
};

struct DayReport {
  std::string day;
  bool rehearsal = false;  // the figures of rehearsal runs (virtual pairs), never real money's
  int64_t rounds = 0;
  int64_t pairs = 0;
  int64_t wins_p0 = 0, wins_p1 = 0;
  double pnl = 0.0;
  double min_pnl = 0.0;
  int64_t longest_losing_run = 0;
  std::map<std::string, int64_t> held_back;  // gate -> rounds
  std::optional<double> slippage_median, slippage_worst;
  std::optional<double> latency_median_ms, latency_p90_ms;
  std::map<std::string, int64_t> faults;  // kind -> count
  int64_t balance_mismatches = 0;
  // Pairs an earlier run left out: settled at a start, or left without a known result.
  int64_t left_settled = 0, left_unknown = 0;
  std::vector<PairRow> pair_rows;
  std::vector<PnlPoint> curve;
  std::optional<PairRow> in_flight;  // the last pair placed, still waiting for its crash
  // The user's own limits that stopped the day, and their lifts, in order.
  std::vector<LimitMarkRow> limit_marks;

  int64_t fault_total() const;
};

// Reads the day's figures ("YYYY-MM-DD"), of one run when `run_id` is given: of the real runs,
// or of the rehearsals when `rehearsal`. Throws std::runtime_error with a message for the
// console when the file cannot be read.
DayReport read_day_report(const std::string& path, const std::string& day,
                          std::optional<int64_t> run_id = std::nullopt, bool rehearsal = false);

class Reader;
// " AND <the record's run is a rehearsal, or is not>" for a query's WHERE clause on a table with
// run_id (every record of a journal without rehearsals is real).
std::string runs_clause(Reader& r, bool rehearsal);

// Whether a rehearsal saw any round of `day`.
bool day_has_rehearsal(const std::string& path, const std::string& day);

// The id of the newest run in the file, if any.
std::optional<int64_t> latest_run_id(const std::string& path);

// Days that have any crash or settlement, newest first.
std::vector<std::string> journal_days(const std::string& path);

// True when `day` is a real calendar date written "YYYY-MM-DD".
bool valid_day(const std::string& day);

// The report as console lines (Portuguese).
std::vector<std::string> report_lines(const DayReport& r);
// The report as one JSON object.
Json report_json(const DayReport& r);
// The placed pairs as a spreadsheet file (spreadsheet_csv.h): one header line, one line per pair.
std::string report_csv(const DayReport& r);

}  // namespace quorvane
