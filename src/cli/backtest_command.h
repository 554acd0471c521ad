// quorvane-operator --backtest: replays recorded or synthetic rounds through the betting code.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace quorvane::cli {

struct BacktestArgs {
  CLI::Option* backtest = nullptr;
  CLI::Option* journal = nullptr;
  CLI::Option* seed_opt = nullptr;
  std::string code, strategy_file, settings_file, journal_path, from, to, crashes_file, csv_file, zgap;
  double unit = 0.0;
  bool unit_given = false;
  long long synthetic = 0;
  uint64_t seed = 1;
  long long runs = 0;
  double bankroll = 0.0;
  bool json = false;
};

// Adds --backtest and its options to the operator's command line.
void add_backtest_options(CLI::App& app, BacktestArgs& args);

// Whether --backtest was given.
bool backtest_requested(const BacktestArgs& args);

// Runs the backtest; returns the exit status (2 for bad inputs, with one line on stderr).
int run_backtest_command(const BacktestArgs& args);

}  // namespace quorvane::cli
