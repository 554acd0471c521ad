// One strategy's progression through its schedule of paired bets. No I/O, no clock, no
// lock: every use happens under the run lock.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "plain_text.h"

namespace quorvane {

// What was actually put on the table for one round: the row it came from, the unit and
// both bets in reais. A panel whose bet was not placed carries stake 0.
struct PlacedPair {
  long long row = 0;
  double unit = 0.0;
  double s1 = 0.0, t1 = 0.0;
  double s2 = 0.0, t2 = 0.0;
  bool p0_placed = true;
  bool p1_placed = true;
};

// What settling the pending pair did to the schedule: nothing was pending (`no_bet`), every bet
// won and the cycle starts over (`reset`), the next row is due (`advance`), or the last row lost
// and the cycle starts over (`cycle_end`).
enum class PairOutcome { no_bet, reset, advance, cycle_end };
// The outcome's word, as the console prints it and the journal records it: "no_bet", "reset",
// "advance", "cycle_end".
const char* outcome_word(PairOutcome o);
// The same, or "" when nothing was booked.
inline std::string outcome_word(const std::optional<PairOutcome>& o) { return o ? outcome_word(*o) : ""; }

class StrategyEngine {
 public:
  // `unit` must convert to a number (a JSON number, or a numeric string); otherwise throws.
  StrategyEngine(Json schedule, const Json& unit);

  // (b1 stake in reais, b1 target, b2 stake in reais, b2 target) of the row now due.
  // Throws on an empty schedule, a missing member or a non-numeric stake.
  std::tuple<double, double, double, double> current_panels() const;
  void mark_bet_placed();
  // Records a pair placed from `pair`; its settlement books exactly these stakes and
  // targets, whatever the engine holds by then.
  void mark_bet_placed(const PlacedPair& pair);
  // The pair of the row now due, as it would be placed. Throws like current_panels.
  PlacedPair pair_due() const;
  // Gives up the pending pair without booking it (its bets never rode).
  void drop_pending();
  PairOutcome process_crash(double value, std::optional<double> p0_cashed_at = std::nullopt,
                            std::optional<double> p1_cashed_at = std::nullopt);
  PairOutcome on_crash(double value) { return process_crash(value); }
  // Books the pending pair from the cash-outs the house took: a panel with a multiplier was paid
  // at it (whichever round it flew in); one without rode to its crash and lost.
  PairOutcome settle_cashed(std::optional<double> p0_cashed_at, std::optional<double> p1_cashed_at);
  // Books the pending pair from what the house's balance says it made: `pnl` in reais, and
  // whether every bet of the pair was paid.
  PairOutcome settle_pnl(double pnl, bool all_won);
  // What the pending pair staked and what it pays when every bet cashes at its target (stake 0
  // for a panel not placed). Throws like current_panels for a pair marked without one.
  std::pair<double, double> pending_stakes_and_full_payout() const;
  // Sets daily_pnl, round_idx, cycles_completed, cycles_lost and skipped to 0.
  void reset();

  Json schedule;
  double unit = 0.0;
  long long round_idx = 0;
  long long cycles_completed = 0;
  long long cycles_lost = 0;
  double daily_pnl = 0.0;
  long long skipped = 0;
  bool bet_pending = false;
  long long pending_round_idx = 0;
  // The pending pair as placed; empty when it was marked without one.
  std::optional<PlacedPair> pending_pair;
};

}  // namespace quorvane
