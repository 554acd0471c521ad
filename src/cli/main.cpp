// quorvane-operator: the operator from a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "backtest_command.h"
#include "build_info.h"
#include "config.h"
#include "console_log.h"
#include "notify_command.h"
#include "operator_run.h"
#include "report_command.h"

namespace {

// Ctrl-C ends the process at once with status 0; the run's closing line is not printed.
// The handler only wakes a thread that first saves the run's journal (its end, and the
// records of the last moments, at most half a second); a second Ctrl-C ends it there and then.
int interrupt_pipe[2] = {-1, -1};
volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) {
  if (interrupted) _exit(0);
  interrupted = 1;
  const char byte = 1;
  if (write(interrupt_pipe[1], &byte, 1) != 1) _exit(0);
}

void watch_interrupts() {
  if (pipe(interrupt_pipe) != 0) return;  // the handler then ends the process straight away
  for (int fd : interrupt_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);  // not for the browser it launches
  std::thread([] {
    char byte;
    while (read(interrupt_pipe[0], &byte, 1) < 0) {
    }
    quorvane::save_run_journal_at_exit(0.5);
    quorvane::console_flush(0.5);
    std::fflush(stdout);
    _exit(0);
  }).detach();
}

// Background workers are never joined: leave without running static destructors under them.
[[noreturn]] void leave(int status) {
  quorvane::console_flush(2.0);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

[[noreturn]] void run_operator(const std::string& notify_command, bool rehearsal, bool check,
                               const std::string& save_path) {
  quorvane::Json cfg = quorvane::load_config();
  auto key = cfg.find("api_key");
  if (key == cfg.end() || !key->is_string() || key->get<std::string>().empty()) {
    try {
      cfg = quorvane::first_run_setup();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      leave(1);
    }
  }

  if (!notify_command.empty()) quorvane::cli::notify_through(notify_command);
  auto stop = std::make_shared<quorvane::StopFlag>();
  watch_interrupts();
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  try {
    quorvane::StartupOptions opts;
    opts.confirm_brave_restart = [] {
      return quorvane::ask_on_terminal(std::string(quorvane::BRAVE_RESTART_QUESTION) + " [s/N]");
    };
    // A rehearsal chosen in the window app is kept from the terminal too: never bet by surprise.
    opts.rehearsal = rehearsal || quorvane::dry_run_from(cfg);
    opts.check = check;
    opts.check_save_path = save_path;
    quorvane::RunEnd end = quorvane::run_operator(cfg, stop, opts);
    if (check) leave(end == quorvane::RunEnd::Checked ? 0 : 1);
    if (end == quorvane::RunEnd::Refused) quorvane::cli::notify_run_ended("");
    leave(end == quorvane::RunEnd::Refused ? 1 : 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    quorvane::cli::notify_run_ended(e.what());
    leave(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Quorvane Operator: plays the crash game in your Brave browser, steered by Quorvane Cloud."};
  app.set_version_flag("--version", std::string("quorvane-operator ") + quorvane::build::VERSION);
  quorvane::cli::BacktestArgs backtest;
  quorvane::cli::add_backtest_options(app, backtest);
  quorvane::ReportOptions report;
  bool want_report = false;
  auto* report_flag =
      app.add_flag("--report", want_report, "Print the day's figures from the journal and leave");
  report_flag->excludes(backtest.backtest);
  app.add_option("--day", report.day, "Day of the report, YYYY-MM-DD (default: today)")->needs(report_flag);
  bool dry_run = false;
  auto* dry_run_flag = app.add_flag(
      "--dry-run", dry_run,
      "Rehearse on the real game: follow the cloud and the rounds with virtual pairs; nothing is clicked "
      "or typed in the game and no heartbeat is sent");
  dry_run_flag->excludes(report_flag);
  dry_run_flag->excludes(backtest.backtest);
  // Shared by --report (one row per placed pair) and --backtest (one row per round).
  std::string csv_path;
  bool json = false;
  auto* csv_opt = app.add_option("--csv", csv_path, "With --report or --backtest: also write a CSV file");
  auto* json_flag = app.add_flag("--json", json, "With --report or --backtest: print one JSON object");
  bool check = false;
  auto* check_flag = app.add_flag(
      "--check", check,
      "Start up as a run does, then read the game's page without touching it and print what the operator "
      "finds there, one line per item; exit 0 when everything betting needs is there, else 1");
  check_flag->excludes(report_flag);
  check_flag->excludes(backtest.backtest);
  check_flag->excludes(dry_run_flag);
  std::string save_path;
  app.add_option(
         "--save", save_path,
         "With --check: also write what the check saw to FILE as JSON, to send to support (no cookies, "
         "tokens, names or balance digits)")
      ->needs(check_flag);
  std::string notify_command;
  app.add_option(
      "--notify", notify_command,
      "Run CMD with each notification's text as its one argument (no shell): the run stopped, the "
      "daily cap, a bet the house refused, a balance mismatch, the game missing, the background clock");
  // Bad options are a usage error: status 2, like every other refusal of the command line.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    leave(app.exit(e) == 0 ? 0 : 2);
  }
  const bool backtest_mode = quorvane::cli::backtest_requested(backtest);
  if ((csv_opt->count() > 0 || json_flag->count() > 0) && !want_report && !backtest_mode) {
    std::fprintf(stderr, "--csv e --json só valem com --report ou --backtest\n");
    leave(2);
  }
  if (!notify_command.empty() && (want_report || quorvane::cli::backtest_requested(backtest))) {
    std::fprintf(stderr, "--notify só vale para o operator\n");
    leave(2);
  }
  report.csv_path = backtest.csv_file = csv_path;
  report.json = backtest.json = json;

  if (want_report) leave(quorvane::run_report_command(report));
  if (backtest_mode) leave(quorvane::cli::run_backtest_command(backtest));
  if (check && !notify_command.empty()) {
    std::fprintf(stderr, "--notify só vale para o operator\n");
    leave(2);
  }
  run_operator(notify_command, dry_run, check, save_path);
}
