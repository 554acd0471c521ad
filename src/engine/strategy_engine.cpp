/*
 * Walks a schedule of paired bets row by row and keeps the running profit. A caller reads the row
 * now due, marks the pair as placed and later settles it by crash value, by cash-outs or by a
 * known profit. These routes all end in settle_pnl, which clears the pending mark, books the
 * profit and picks the next row. The mark fixes the row to settle, and also its stakes and targets
 * when a placed pair is given.
 */
#include "strategy_engine.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace quorvane {
namespace {

// Cashout multipliers up to this much above the crash value still count as won: the
// watcher reads the multiplier a moment after the page shows it.
constexpr double CASHOUT_TOLERANCE = 0.1;

// The whole trimmed text must be consumed: "2.5" gives 2.5, while "2.5a" throws. Text with an x is
// refused first, because strtod would read "0x10" as 16.
double unit_to_number(const Json& unit) {
  if (unit.is_number()) return unit.get<double>();
  if (unit.is_string()) {
    const std::string text = trim(unit.get<std::string>());
    if (!text.empty() && text.find_first_of("xX") == std::string::npos) {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (end == text.c_str() + text.size()) return v;
    }
    throw std::invalid_argument("could not convert string to float: '" + unit.get<std::string>() + "'");
  }
  throw std::invalid_argument("unit must be a number, not " + std::string(unit.type_name()));
}

// The row's members as strings made once: a lookup then compares lengths before letters,
// where a character pointer would be measured again at every member (a replay looks rows
// up for every pair).
const std::string B1_STAKE = "b1_stake", B1_TARGET = "b1_target", B2_STAKE = "b2_stake",
                  B2_TARGET = "b2_target";

double row_number(const Json& row, const std::string& key) {
  const auto it = row.find(key);
  if (it == row.end()) throw std::out_of_range(std::string("schedule row lacks '") + key + "'");
  if (!it->is_number())
    throw std::invalid_argument(std::string("schedule row '") + key + "' is not a number");
  return it->get<double>();
}

struct Row {
  double s1, t1, s2, t2;
};

// The row at `idx`, clamped to the last row, with stakes in reais.
Row row_at(const Json& schedule, long long idx, double unit) {
  if (!schedule.is_array() || schedule.empty()) throw std::out_of_range("schedule is empty");
  const long long last = static_cast<long long>(schedule.size()) - 1;
  // An index outside the schedule reads the nearest row: with 5 rows, 7 reads row 4 and -1 reads
  // row 0.
  const Json& row = schedule.at(static_cast<size_t>(std::max(0LL, std::min(idx, last))));
  if (!row.is_object()) throw std::invalid_argument("schedule row is not an object");
  // Only the stakes scale with the unit; targets are multipliers. A stake of 2 with unit 5 becomes
  // 10 reais.
  return Row{row_number(row, B1_STAKE) * unit, row_number(row, B1_TARGET), row_number(row, B2_STAKE) * unit,
             row_number(row, B2_TARGET)};
}

}  // namespace

const char* outcome_word(PairOutcome o) {
  switch (o) {
    case PairOutcome::no_bet:
      return "no_bet";
    case PairOutcome::reset:
      return "reset";
    case PairOutcome::advance:
      return "advance";
    case PairOutcome::cycle_end:
      return "cycle_end";
  }
  return "?";
}

StrategyEngine::StrategyEngine(Json schedule_, const Json& unit_) : schedule(std::move(schedule_)) {
  unit = unit_to_number(unit_);
}

std::tuple<double, double, double, double> StrategyEngine::current_panels() const {
  const Row r = row_at(schedule, round_idx, unit);
  return {r.s1, r.t1, r.s2, r.t2};
}

void StrategyEngine::mark_bet_placed() {
  bet_pending = true;
  pending_round_idx = round_idx;
  // A pair left from an earlier mark would take precedence over the schedule row at settlement.
  pending_pair.reset();
}

void StrategyEngine::mark_bet_placed(const PlacedPair& pair) {
  bet_pending = true;
  pending_round_idx = pair.row;
  pending_pair = pair;
}

// round_idx stays put, so the same row is still due and can be placed again.
void StrategyEngine::drop_pending() {
  bet_pending = false;
  pending_pair.reset();
}

PlacedPair StrategyEngine::pair_due() const {
  const Row r = row_at(schedule, round_idx, unit);
  const long long last = static_cast<long long>(schedule.size()) - 1;
  PlacedPair p;
  // Clamped as row_at clamps it, so the recorded row is the one the stakes came from.
  p.row = std::max(0LL, std::min(round_idx, last));
  p.unit = unit;
  p.s1 = r.s1;
  p.t1 = r.t1;
  p.s2 = r.s2;
  p.t2 = r.t2;
  return p;
}

PairOutcome StrategyEngine::process_crash(double value, std::optional<double> p0_cashed_at,
                                          std::optional<double> p1_cashed_at) {
  if (!bet_pending) return PairOutcome::no_bet;
  const long long last = static_cast<long long>(schedule.is_array() ? schedule.size() : 0) - 1;
  const long long idx = std::max(0LL, std::min(pending_round_idx, last));
  Row r;
  if (pending_pair) {
    r = Row{pending_pair->s1, pending_pair->t1, pending_pair->s2, pending_pair->t2};
  } else {
    r = row_at(schedule, idx, unit);  // may throw; nothing has changed yet
  }
  const double total = r.s1 + r.s2;

  // One cash-out is enough to take this branch, and a panel without one then counts as lost even
  // if the crash passed its target. With stakes 10 and 5, a first cash-out at 2.0 and a crash at
  // 2.5, the payout is 20 and the profit 5, but the pair is not fully won.
  if (p0_cashed_at || p1_cashed_at) {
    const bool won1 = p0_cashed_at && *p0_cashed_at <= value + CASHOUT_TOLERANCE;
    const bool won2 = p1_cashed_at && *p1_cashed_at <= value + CASHOUT_TOLERANCE;
    double payout = 0.0;
    if (won1) payout += r.s1 * *p0_cashed_at;
    if (won2) payout += r.s2 * *p1_cashed_at;
    return settle_pnl(payout - total, won1 && won2);
  }
  // Without cash-outs, a bet is paid at its target once the crash reaches it. Testing t2 first
  // relies on t1 not being above t2. With 10 at 1.5 and 5 at 3.0, a crash at 2.0 pays 15 against
  // 15 staked: profit 0, and the schedule still moves on.
  if (value >= r.t2) return settle_pnl(r.s1 * r.t1 + r.s2 * r.t2 - total, true);
  if (value >= r.t1) return settle_pnl(r.s1 * r.t1 - total, false);
  return settle_pnl(-total, false);
}

namespace {

// The pending pair's stakes and targets: as placed, or the row it was marked on.
Row pending_row_of(const StrategyEngine& e) {
  const auto& p = e.pending_pair;
  return p ? Row{p->s1, p->t1, p->s2, p->t2} : row_at(e.schedule, e.pending_round_idx, e.unit);
}

}  // namespace

// No crash value is compared here: a multiplier that is given pays. Two empty values book the
// whole stake as lost.
PairOutcome StrategyEngine::settle_cashed(std::optional<double> p0_cashed_at,
                                          std::optional<double> p1_cashed_at) {
  if (!bet_pending) return PairOutcome::no_bet;
  const Row r = pending_row_of(*this);
  double payout = 0.0;
  if (p0_cashed_at) payout += r.s1 * *p0_cashed_at;
  if (p1_cashed_at) payout += r.s2 * *p1_cashed_at;
  return settle_pnl(payout - (r.s1 + r.s2), p0_cashed_at && p1_cashed_at);
}

// Meant for while a pair is pending, since bet_pending is not checked. Stakes 10 at 1.5 and 5 at
// 3.0 give 15 and 30.
std::pair<double, double> StrategyEngine::pending_stakes_and_full_payout() const {
  const Row r = pending_row_of(*this);
  return {r.s1 + r.s2, r.s1 * r.t1 + r.s2 * r.t2};
}

PairOutcome StrategyEngine::settle_pnl(double pnl, bool all_won) {
  if (!bet_pending) return PairOutcome::no_bet;
  const long long last = static_cast<long long>(schedule.is_array() ? schedule.size() : 0) - 1;
  const long long idx = std::max(0LL, std::min(pending_round_idx, last));
  // Cleared before booking, so a second settlement of the same pair returns no_bet and cannot
  // count twice.
  bet_pending = false;
  pending_pair.reset();
  daily_pnl += pnl;
  if (all_won) {
    cycles_completed += 1;
    round_idx = 0;
    return PairOutcome::reset;
  }
  // Continues from the row that was bet, since round_idx may have changed after the mark. With 3
  // rows, a pair not fully won on row 1 makes row 2 due; on row 2 the index becomes 3, which ends
  // the cycle and returns to row 0.
  round_idx = idx + 1;
  if (round_idx >= static_cast<long long>(schedule.size())) {
    cycles_lost += 1;
    round_idx = 0;
    return PairOutcome::cycle_end;
  }
  return PairOutcome::advance;
}

// A pending pair is left pending, so its later settlement counts into the new totals.
void StrategyEngine::reset() {
  daily_pnl = 0.0;
  round_idx = 0;
  cycles_completed = 0;
  cycles_lost = 0;
  skipped = 0;
}

}  // namespace quorvane
