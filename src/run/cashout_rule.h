// The cash-out watcher's rule: it clicks once the multiplier the game shows reaches the bet's
// target less CASHOUT_EARLY, and never below CASHOUT_FLOOR. The page script is given both
// values; the backtest and the settlement of a pair read the same ones.
#pragma once

namespace quorvane {

inline constexpr double CASHOUT_EARLY = 0.03;
inline constexpr double CASHOUT_FLOOR = 1.05;

}  // namespace quorvane
