// The backtest view's job, run off the UI thread: it assembles the inputs (reading files and
// the journal, asking the cloud) and replays them once or as Monte Carlo runs. It touches no
// widget; what it finds is handed back as one value.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "backtest_inputs.h"

namespace quorvane::gui {

struct BacktestJob {
  std::optional<BacktestRequest> request;  // from the form: assembled and checked by the job
  BacktestInputs inputs;                   // used as given when there is no request
};

struct BacktestOutcome {
  bool ok = false;
  bool cancelled = false;
  std::string error;       // why the inputs were refused, or what failed
  std::string cloud_text;  // the cloud's current strategy and its unit, when it was asked for
  bool monte_carlo = false;
  BacktestResult result;
  MonteCarloResult mc;
  double bankroll = 0;
};

// Runs `job` on the calling thread. `progress(done, total)` is called from it as the rounds
// (or the Monte Carlo runs) go by; once `cancel` reads true the job stops soon, cancelled.
BacktestOutcome run_backtest_job(const BacktestJob& job, const std::atomic<bool>& cancel,
                                 const std::function<void(long long done, long long total)>& progress);

}  // namespace quorvane::gui
