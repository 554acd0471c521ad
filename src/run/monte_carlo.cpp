// Monte Carlo runs of the backtest over synthetic rounds: percentiles of the outcome and the
// share of runs ruined, the runs spread over threads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "backtest.h"
#include "crash_draw.h"

namespace quorvane {

// Expects `sorted` in ascending order and `p` between 0 and 100, and interpolates linearly between
// the two neighbouring values. With five values and p = 5, pos is 0.2, so the result lies a fifth
// of the way from the first value to the second. Clamping `hi` keeps p = 100 inside the vector.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  const double pos = p / 100.0 * static_cast<double>(sorted.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(pos));
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

namespace {

// How often a long run looks at the cancel flag.
constexpr long long CANCEL_CHECK_ROUNDS = 4096;

// What one run leaves behind: its final P&L, whether it was ruined, and its P&L at each of
// the fan's points.
struct RunOutcome {
  double pnl = 0;
  bool ruined = false;
  bool cancelled = false;
  double worst_day = 0;
};

// Sorts `values` and sets the p5..p95 members of `out` from them.
template <class Spread>
void set_percentiles(Spread& out, std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  out.p5 = percentile(values, 5);
  out.p25 = percentile(values, 25);
  out.p50 = percentile(values, 50);
  out.p75 = percentile(values, 75);
  out.p95 = percentile(values, 95);
}

// Plays one run on its own generator and backtest, so runs share nothing but the cancel flag.
// `fan_row` must have room for fan_points + 1 values, and may be null only when `fan_points` is 0.
RunOutcome one_run(const BacktestOptions& opts, long long rounds, uint64_t seed, int fan_points,
                   double* fan_row, const std::atomic<bool>* cancel) {
  CrashPointGenerator gen(seed);
  Backtest bt(opts);
  RunOutcome out;
  int next_point = 0;
  // With 10 rounds and 4 fan points, the points fall after 0, 2, 5, 7 and 10 rounds. When there
  // are more points than rounds, several fall on the same round, hence the loop.
  auto fill_points_up_to = [&](long long done) {
    // Point k falls after rounds*k/fan_points rounds.
    while (next_point <= fan_points && rounds * next_point / fan_points <= done)
      fan_row[next_point++] = bt.result().pnl;
  };
  if (fan_points > 0) fill_points_up_to(0);
  for (long long r = 0; r < rounds; ++r) {
    // Round 0 passes the modulo test too, so a run begun after the cancel request stops before its
    // first round.
    if (cancel && r % CANCEL_CHECK_ROUNDS == 0 && cancel->load(std::memory_order_relaxed)) {
      out.cancelled = true;
      return out;
    }
    CrashRecord rec;
    rec.value = gen.next();
    const bool goes_on = bt.feed(rec);
    // Filled before the break below, so a point due on the stopping round is still recorded.
    if (fan_points > 0) fill_points_up_to(r + 1);
    if (!goes_on) break;
  }
  // A ruined run stays where it stopped.
  if (fan_points > 0)
    while (next_point <= fan_points) fan_row[next_point++] = bt.result().pnl;
  out.pnl = bt.result().pnl;
  out.ruined = bt.result().ruined;
  out.worst_day = bt.result().worst_day;
  return out;
}

}  // namespace

MonteCarloResult monte_carlo(const BacktestOptions& opts, long long runs, long long rounds, uint64_t seed,
                             const MonteCarloOptions& mco) {
  MonteCarloResult mc;
  mc.runs = runs;
  mc.rounds_per_run = rounds;
  BacktestOptions run_opts = opts;
  run_opts.keep_rounds = false;
  run_opts.keep_curve = false;
  Backtest check(run_opts);  // a schedule the engine refuses is refused here, once

  const int fan_points = rounds > 0 ? std::max(0, mco.fan_points) : 0;
  const size_t width = fan_points > 0 ? static_cast<size_t>(fan_points) + 1 : 0;
  std::vector<RunOutcome> outcomes(static_cast<size_t>(std::max(0LL, runs)));
  // One flat row of `width` values per run. Each worker writes only the rows and outcomes of the
  // runs it claimed, so neither vector needs a lock.
  std::vector<double> fan(outcomes.size() * width);

  // hardware_concurrency may return 0, hence the floor of 1.
  unsigned threads = mco.threads ? mco.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<long long>(threads, std::max(1LL, runs)));
  mc.threads = threads;
  std::atomic<long long> next{0}, done{0};
  std::atomic<bool> cancelled{false};
  std::mutex error_mu;
  std::exception_ptr error;
  auto worker = [&] {
    try {
      // The atomic counter hands each run index to exactly one worker. The seed comes from that
      // index, not from the thread, so the thread count does not change which seed a run gets.
      for (long long i; (i = next.fetch_add(1)) < runs;) {
        if (cancelled.load()) return;
        RunOutcome o = one_run(run_opts, rounds, seed + static_cast<uint64_t>(i), fan_points,
                               width ? &fan[static_cast<size_t>(i) * width] : nullptr, mco.cancel);
        if (o.cancelled) {
          cancelled = true;
          return;
        }
        outcomes[static_cast<size_t>(i)] = o;
        const long long n = done.fetch_add(1) + 1;
        // Called on the worker threads, possibly several at once and with counts out of order, so
        // the callback must cope with both.
        if (mco.on_run_done) mco.on_run_done(n);
      }
    } catch (...) {
      // Only the first exception is kept. Setting `cancelled` stops the other workers when they
      // next claim a run.
      std::lock_guard<std::mutex> lock(error_mu);
      if (!error) error = std::current_exception();
      cancelled = true;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  // The calling thread works as well, which is why the pool starts at 1.
  worker();
  for (auto& t : pool) t.join();
  // Comes before the cancelled check because a failure sets that flag too and would otherwise pass
  // for a cancellation.
  if (error) std::rethrow_exception(error);
  if (cancelled) {
    mc.cancelled = true;
    return mc;
  }

  mc.final_pnl.reserve(outcomes.size());
  for (const RunOutcome& o : outcomes) {
    mc.final_pnl.push_back(o.pnl);
    if (o.ruined) mc.ruined += 1;
    mc.worst_day = std::min(mc.worst_day, o.worst_day);
  }
  // Sorting a copy leaves `final_pnl` in run order, so entry i still belongs to seed + i.
  std::vector<double> sorted = mc.final_pnl;
  set_percentiles(mc, sorted);
  double sum = 0;
  for (double v : sorted) sum += v;
  mc.mean = sorted.empty() ? 0.0 : sum / static_cast<double>(sorted.size());
  mc.ruined_share = runs > 0 ? static_cast<double>(mc.ruined) / static_cast<double>(runs) : 0.0;

  if (width > 0 && !outcomes.empty()) {
    std::vector<double> column(outcomes.size());
    for (size_t k = 0; k < width; ++k) {
      // Refilled for each point, since set_percentiles sorts the column in place.
      for (size_t i = 0; i < outcomes.size(); ++i) column[i] = fan[i * width + k];
      FanPoint p;
      // Must stay the same formula as in one_run, or the labels would not match the rounds
      // sampled.
      p.round = rounds * static_cast<long long>(k) / fan_points;
      set_percentiles(p, column);
      mc.fan.push_back(p);
    }
  }
  return mc;
}

}  // namespace quorvane
