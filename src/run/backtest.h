// Replays crash values through the round's sequence of the live run (round_sequence.h): the same
// StrategyEngine, the same gates in the same order, on a clock that moves with the rounds, with a
// recorded round in place of the game page and the cloud, and the cashout watcher's clicking rule
// applied to each crash. Nothing here touches the network, the browser or the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cashout_rule.h"
#include "clock.h"
#include "config.h"
#include "crash_record.h"
#include "pair_placement.h"
#include "plain_text.h"
#include "run_events.h"
#include "run_state.h"

namespace quorvane {

struct BacktestOptions {
  Json schedule = Json::array();   // the strategy's rows
  Json unit = 1.0;                 // reais per schedule stake unit
  Json settings = Json::object();  // the cloud state members the gates read
  std::string zgap = "green";      // colour of rounds that carry none
  // Replay clock for records without a time: the first round at this local time, then one
  // round every round_seconds.
  int start_year = 2026, start_month = 1, start_day = 5, start_hour = 0, start_minute = 0;
  double round_seconds = 10.0;
  // When set, the run stops (ruined) at the first pair the bankroll cannot cover.
  std::optional<double> bankroll;
  bool keep_rounds = false;  // fill BacktestResult::rounds
  bool keep_curve = true;    // fill BacktestResult::curve
  // The user's per-bet ceiling, as the live run's default.
  MaxStake max_stake = MaxStake{DEFAULT_MAX_STAKE_BRL, ""};
  // The user's own limits on the day, as in a live run; the replay clock's day is the day, and a
  // losing streak that stopped play is lifted at the next replay day (no one is there to lift it).
  UserLimits limits;
  // Told of every event of each round, as a live run's listeners are; may be empty.
  std::function<void(const RunEvent&)> listener;
};

// What the house pays for a cashout: the stake times the multiplier, in cents.
double house_payout(double stake, double mult);

struct BacktestRound {
  long long index = 0;  // 1-based
  double value = 0.0;
  std::string zgap;
  bool settled = false;                                             // a pair was settled on this crash
  double b1_stake = 0, b1_target = 0, b2_stake = 0, b2_target = 0;  // the settled pair
  std::optional<double> b1_cashed, b2_cashed;
  std::optional<PairOutcome> outcome;  // the engine's outcome of the settlement, when one was booked
  double round_pnl = 0;                // what the settlement paid less the stakes
  bool placed = false;                 // a pair was placed for the next round
  std::string gate;                    // the gate that held the round back (gate_name), or empty
  double pnl = 0;                      // cumulative after this round
};

struct BacktestResult {
  long long rounds = 0;
  long long pairs = 0;  // pairs settled
  double pnl = 0;
  double staked = 0;
  double max_drawdown = 0;
  long long cycles_completed = 0;
  long long cycles_lost = 0;
  long long longest_losing_run = 0;  // settled pairs in a row that lost money
  double bankroll_needed = 0;  // the most the worst stretch took below its peak, stakes in flight included
  long long skipped = 0;       // rounds the z-gap gate held back
  bool ruined = false;         // the bankroll could not cover a pair
  double worst_day = 0;        // the lowest P&L of one replay day (0 when no day lost)
  // Days on which each of the user's limits (loss, profit, streak) stopped play.
  long long limit_days[3] = {0, 0, 0};
  std::vector<double> curve;  // cumulative P&L after each round
  std::vector<BacktestRound> rounds_detail;
};

class ReplayClock;

class Backtest {
 public:
  // Throws std::invalid_argument for a schedule without rows or a row the engine refuses.
  explicit Backtest(BacktestOptions opts);
  ~Backtest();

  // Handles one crash as the live crash handler would. Returns false once the run has
  // stopped (ruined).
  bool feed(const CrashRecord& rec);
  // The figures so far. A pair still in flight is not counted.
  const BacktestResult& result() const { return res_; }

 private:
  class ReplayRound;
  void daily_reset_if_new_day();
  // Books a settled pair in the figures.
  void book(const BacktestRound& row);
  // Places the pair of the round when the bankroll covers it.
  bool place(const Placement& p, BacktestRound& row);
  // Returns the run's known z-gap colour, holding `colour`. Caller holds the lock.
  const Json& known_zgap(RunShared& run, const std::string& colour);

  BacktestOptions opts_;
  std::shared_ptr<ReplayClock> clock_;
  RunState state_;
  BacktestResult res_;
  std::string prev_zgap_;
  double peak_ = 0;
  long long losing_run_ = 0;
  bool first_ = true;
  int day_of_year_ = -1, year_ = -1;  // the replay clock's day at the last daily reset check
  double day_pnl_ = 0;                // the P&L of the replay's current day
};

struct MonteCarloOptions {
  unsigned threads = 0;  // worker threads; 0: one per core
  // Points of the fan (the spread of the runs' P&L as the rounds go by): the P&L of every
  // run after rounds rounds*k/fan_points, k = 0..fan_points. 0: no fan.
  int fan_points = 0;
  // Called on a worker thread each time a run finishes, with the number finished so far.
  std::function<void(long long done)> on_run_done;
  // Checked between runs and every few thousand rounds; once it reads true the runs stop
  // and the result says cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

// One point of the fan: percentiles over the runs of the P&L after `round` rounds (a
// ruined run keeps the P&L it stopped at).
struct FanPoint {
  long long round = 0;
  double p5 = 0, p25 = 0, p50 = 0, p75 = 0, p95 = 0;
};

// Percentiles and ruin share over Monte Carlo runs of synthetic rounds.
struct MonteCarloResult {
  long long runs = 0;
  double worst_day = 0;  // the lowest P&L of one day over every run
  long long rounds_per_run = 0;
  std::vector<double> final_pnl;  // one per run, in run order
  double p5 = 0, p25 = 0, p50 = 0, p75 = 0, p95 = 0, mean = 0;
  long long ruined = 0;
  double ruined_share = 0;
  std::vector<FanPoint> fan;
  unsigned threads = 0;  // worker threads used
  bool cancelled = false;
};

// Run i draws its rounds from seed + i. `opts.bankroll` decides ruin. The runs share out
// over the worker threads; each run depends only on its own seed, so the result is the
// same whatever the number of threads.
MonteCarloResult monte_carlo(const BacktestOptions& opts, long long runs, long long rounds, uint64_t seed,
                             const MonteCarloOptions& mco = {});

// Percentile p (0..100) of sorted values, linear between neighbours.
double percentile(const std::vector<double>& sorted, double p);

}  // namespace quorvane
