// Monte Carlo backtest: `runs` runs (default 1000) of `rounds` synthetic rounds (default
// 10000) of a three-row strategy with the cloud's default settings, bankroll R$100000 (no run is ruined:
// every round is played), seed 1. Prints the wall time, the threads used and the figures, so that a faster
// build can be checked to give the same answer.
//   backtest_bench [runs] [rounds] [threads]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "backtest.h"

using namespace quorvane;

int main(int argc, char** argv) {
  const long long runs = argc > 1 ? std::atoll(argv[1]) : 1000;
  const long long rounds = argc > 2 ? std::atoll(argv[2]) : 10000;
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;

  BacktestOptions opts;
  opts.schedule = Json::parse(R"([
    {"b1_stake": 1, "b1_target": 1.30, "b2_stake": 1, "b2_target": 2.00},
    {"b1_stake": 2, "b1_target": 1.30, "b2_stake": 1.5, "b2_target": 2.00},
    {"b1_stake": 4, "b1_target": 1.30, "b2_stake": 2, "b2_target": 2.00}])");
  // The settings as the cloud sends them (its defaults): the gates look members up here on
  // every round.
  opts.settings = Json::parse(R"({"enabled": true, "paused_reason": null, "strategy": "S1", "unit_brl": 1.0,
    "stoploss_brl": 0.0, "stopgain_brl": 0.0, "house": "VOREDA", "daily_cap_brl": 0.0,
    "current_round_idx": 0, "daily_pnl_brl": 0.0, "jitter_min_ms": 400, "jitter_max_ms": 1200,
    "op_window_start": "00:00", "op_window_end": "23:59", "op_days": "1234567",
    "cooldown_mode": "shadow", "cooldown_value": 0, "cooldown_k_min": 0, "cooldown_n_misses": 0,
    "observe_mode": "off", "observe_n_rounds": 0, "tail_enabled": false, "tail_window_n": 0,
    "cap_diario_limit": 0, "auto_reset_daily": false})");
  opts.bankroll = 100000.0;

  MonteCarloOptions mco;
  mco.threads = threads;
  const auto t0 = std::chrono::steady_clock::now();
  const MonteCarloResult mc = monte_carlo(opts, runs, rounds, 1, mco);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("monte carlo: %lld runs x %lld rounds in %.2f s (%u threads, %.0f ns/round)\n", runs, rounds, s,
              mc.threads, s * 1e9 / static_cast<double>(runs * rounds));
  std::printf("  p5 %.2f  p50 %.2f  p95 %.2f  mean %.4f  ruined %lld\n", mc.p5, mc.p50, mc.p95, mc.mean,
              mc.ruined);
  return 0;
}
