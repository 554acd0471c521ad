// The cash-out watcher's rule: it clicks once the multiplier the game shows reaches the bet's
// target less CASHOUT_EARLY, and never below CASHOUT_FLOOR. The page script is armed with both
// values; the backtest, a rehearsal's virtual pairs and the settlement of a pair read the same.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorvane {

inline constexpr double CASHOUT_EARLY = 0.03;
inline constexpr double CASHOUT_FLOOR = 1.05;

// The first multiplier the watcher clicks at for a bet at `target`: the game shows multipliers in
// steps of 0.01, and the watcher is armed with the target at two decimals.
inline double cashout_multiplier(double target) {
  const auto cents = [](double v) { return std::round(v * 100.0) / 100.0; };
  return std::max(cents(cents(target) - CASHOUT_EARLY), CASHOUT_FLOOR);
}

// The rule on a replayed round, where the page shows only multipliers below the crash value: the
// multiplier the watcher clicks at, or nothing when the round crashed first.
inline std::optional<double> watcher_cashout(double target, double crash) {
  const double at = cashout_multiplier(target);
  if (crash > at + 1e-9) return at;
  return std::nullopt;
}

}  // namespace quorvane
