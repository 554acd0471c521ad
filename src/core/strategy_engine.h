// One strategy's progression through its schedule of paired bets. No I/O, no clock, no
// lock: every use happens under the run lock.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "plain_text.h"

namespace quorvane {

class StrategyEngine {
 public:
  // `unit` must convert to a number (a JSON number, or a numeric string); otherwise throws.
  StrategyEngine(Json schedule, const Json& unit);

  // (b1 stake in reais, b1 target, b2 stake in reais, b2 target) of the row now due.
  // Throws on an empty schedule, a missing member or a non-numeric stake.
  std::tuple<double, double, double, double> current_panels() const;
  void mark_bet_placed();
  // "no_bet", "reset", "advance" or "cycle_end".
  std::string process_crash(double value, std::optional<double> p0_cashed_at = std::nullopt,
                            std::optional<double> p1_cashed_at = std::nullopt);
  std::string on_crash(double value) { return process_crash(value); }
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
};

}  // namespace quorvane
