// What a backtest replays, assembled the same way for the terminal and the window: the
// strategy (a file, a code fetched from the cloud, or the one the cloud selects), its unit
// and settings, and one source of crashes (the journal's days, a crash file, or synthetic
// rounds, or many synthetic runs for Monte Carlo), each checked before anything is replayed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backtest.h"

namespace quorvane {

// Inputs a backtest cannot use; what() is one line saying why, in the terminal's words (its
// options). The window words the two a form can leave out by `problem`.
class BadBacktestInput : public std::runtime_error {
 public:
  enum class Problem { other, no_strategy, no_bankroll };
  explicit BadBacktestInput(const std::string& why, Problem p = Problem::other)
      : std::runtime_error(why), problem(p) {}
  Problem problem;
};

// What the user asked for, as given: nothing here is read or checked yet.
struct BacktestRequest {
  // The strategy: exactly one of a code to fetch from the cloud, a file, or the cloud's current
  // one (which brings its unit and the operator state as settings).
  std::string code;
  std::string strategy_file;
  bool current_strategy = false;
  // Optional: the cloud state members the gates read (the current strategy brings its own).
  std::string settings_file;
  std::optional<double> unit;  // reais per unit; default: the cloud's or the settings' "unit_brl", else 1
  std::string zgap;            // a fixed colour for every round; empty: the recorded ones
  // The crashes: exactly one source.
  bool journal = false;
  std::string journal_file;  // empty: the configured journal
  std::string from, to;      // the journal's days, "YYYY-MM-DD"; only with the journal
  std::string crashes_file;
  long long synthetic = 0;  // rounds drawn (for Monte Carlo: rounds per run)
  uint64_t seed = 1;
  long long runs = 0;   // Monte Carlo runs of synthetic rounds; 0: a single replay
  double bankroll = 0;  // 0: none (Monte Carlo needs one)
  bool keep_rounds = false;
};

enum class CrashSource { Given, Journal, File, Synthetic };

// Checked inputs, ready for Backtest or monte_carlo.
struct BacktestInputs {
  BacktestOptions opts;
  CrashSource source = CrashSource::Synthetic;
  std::vector<CrashRecord> crashes;  // Given
  std::string journal_file, from, to;
  std::string crashes_file;
  bool fixed_zgap = false;  // the options' colour replaces the recorded ones
  long long synthetic = 0;
  uint64_t seed = 1;
  long long runs = 0;
  std::string strategy_code;  // the cloud's current strategy, when it was asked for
};

// Checks the request and reads the strategy and the settings (fetching from the cloud when a
// code or the current strategy is asked for). Throws BadBacktestInput for inputs that cannot
// be used; a failed cloud request throws what the request throws. Reads files and may call the
// network: never on a window's thread.
BacktestInputs assemble_backtest_inputs(const BacktestRequest& req);

// Watches a replay from another thread.
struct ReplayWatch {
  // Called every REPLAY_PROGRESS_ROUNDS rounds, from the first on, on the replay's thread.
  std::function<void(long long done, long long total)> on_progress;
  // Checked as often; once it reads true the replay stops.
  const std::atomic<bool>* cancel = nullptr;
};
inline constexpr long long REPLAY_PROGRESS_ROUNDS = 2000;

// Feeds the inputs' crashes to `bt` in order until they run out or the backtest stops (ruined).
// Returns false when cancelled. Throws BadBacktestInput for a crash file or journal range that
// cannot be used.
bool replay_crashes(const BacktestInputs& in, Backtest& bt, const ReplayWatch& watch = {});

}  // namespace quorvane
