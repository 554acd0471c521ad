// What the journal says of the user's own limits: the money of a day, pair by pair, as the house
// settled it, the pairs in a row that lost money, and when a limit stopped the day or the user
// lifted it. Read at start (the run keeps the figures from then on), by --unlock, by the state
// poll for a lift made elsewhere, and by the reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// A limit stopped the day ("tripped") or the user lifted it ("lifted"), at the limit's value.
struct LimitMarkRow {
  int64_t id = 0;
  std::string at, day;
  std::string kind;    // "loss", "profit", "streak"
  std::string action;  // "tripped", "lifted"
  double value = 0;
};

// A pair placed with real money (or, for a rehearsal, virtually) whose outcome is not known: given
// up, left out by a run, recorded but not booked. Its stakes count as lost until it is settled.
struct OpenPairRow {
  int64_t run_id = 0, pair_id = 0;
  std::string day;
  double stake_p0 = 0, stake_p1 = 0;
};

struct DayMoneyRecord {
  std::string day;
  double settled = 0;  // the P&L of the day's pairs whose outcome is known
  long long pairs = 0;
  std::vector<OpenPairRow> open;  // the day's pairs whose outcome is not known
  // Pairs in a row that lost money, newest back to the last win or the streak's last lift.
  long long streak = 0;
  // The day's marks of the loss limit and the profit target, and the streak's marks since its
  // last lift (that lift included), oldest first.
  std::vector<LimitMarkRow> marks;
  // The newest mark of any kind of this side; 0 when there is none.
  int64_t last_mark_id = 0;
};

// Measures `day` ("YYYY-MM-DD") for real money or for rehearsals from the journal at `path`: a
// file that does not exist yet is an empty day. Throws std::runtime_error when the file cannot be
// read.
DayMoneyRecord read_day_money(const std::string& path, bool rehearsal, const std::string& day);

// The marks of this side newer than `after_id`, oldest first (the state poll's look for a lift).
// A file that does not exist has none. Throws std::runtime_error when the file cannot be read.
std::vector<LimitMarkRow> read_limit_marks_after(const std::string& path, bool rehearsal, int64_t after_id);

}  // namespace quorvane
