/*
 * Carries out one backtest job and packs whatever happens into a single outcome. The inputs are
 * assembled from the request or taken as given; a run count above zero then leads to Monte Carlo,
 * and otherwise the crashes are replayed once. Both paths get the same cancel flag and progress
 * callback. Standard exceptions become the outcome's error text with ok left false, so callers
 * look at the outcome instead of catching.
 */
#include "backtest_job.h"

#include "plain_text.h"
#include "request_failure.h"

namespace quorvane::gui {

namespace {

// Points of the fan: enough for a smooth band at any window width.
constexpr int FAN_POINTS = 200;

void run_monte_carlo(const BacktestInputs& in, const std::atomic<bool>& cancel,
                     const std::function<void(long long, long long)>& progress, BacktestOutcome& out) {
  MonteCarloOptions m;
  m.fan_points = FAN_POINTS;
  // The options point at the caller's flag and refer to its callback, so they must not be kept
  // beyond this call.
  m.cancel = &cancel;
  const long long total = in.runs;
  m.on_run_done = [&progress, total](long long done) { progress(done, total); };
  out.monte_carlo = true;
  out.bankroll = in.opts.bankroll.value_or(0.0);
  out.mc = monte_carlo(in.opts, in.runs, in.synthetic, in.seed, m);
  out.cancelled = out.mc.cancelled;
  out.ok = !out.cancelled;
}

}  // namespace

BacktestOutcome run_backtest_job(const BacktestJob& job, const std::atomic<bool>& cancel,
                                 const std::function<void(long long, long long)>& progress) {
  BacktestOutcome out;
  try {
    const BacktestInputs in = job.request ? assemble_backtest_inputs(*job.request) : job.inputs;
    // Filled in before anything is replayed, so a cancelled run still reports which strategy the
    // cloud gave.
    if (!in.strategy_code.empty()) out.cloud_text = in.strategy_code + " · unit R$" + plain(in.opts.unit);
    if (in.runs > 0) {
      run_monte_carlo(in, cancel, progress, out);
      return out;
    }
    Backtest bt(in.opts);
    ReplayWatch watch;
    watch.on_progress = progress;
    watch.cancel = &cancel;
    if (!replay_crashes(in, bt, watch)) {
      out.cancelled = true;
      return out;
    }
    out.result = bt.result();
    out.ok = true;
  } catch (const BadBacktestInput& e) {
    // The form's own words where the terminal's would name its options.
    if (e.problem == BadBacktestInput::Problem::no_strategy)
      out.error = "escolha o arquivo da estratégia, ou simule a estratégia atual da cloud";
    else if (e.problem == BadBacktestInput::Problem::no_bankroll)
      out.error = "Monte Carlo precisa de uma banca acima de R$0";
    else
      out.error = e.what();
  } catch (const std::exception& e) {
    print_request_failure(e);
    out.error = e.what();
  }
  return out;
}

}  // namespace quorvane::gui
