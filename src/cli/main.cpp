// quorvane-operator: the operator from a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backtest_command.h"
#include "command_line.h"
#include "config.h"
#include "console_log.h"
#include "console_setup.h"
#include "day_limits.h"
#include "journal.h"
#include "notify_command.h"
#include "operator_run.h"
#include "report_command.h"
#include "settings.h"
#include "support_bundle.h"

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
                               const std::string& save_path, bool setup) {
  // The run's lines also go to the day's file beside the settings.
  quorvane::ConsoleFileOptions day_file;
  day_file.dir = quorvane::log_dir();
  day_file.program = "quorvane-operator";
  quorvane::start_console_file(day_file);
  quorvane::Json cfg = quorvane::load_config();
  auto key = cfg.find("api_key");
  if (key != cfg.end() && key->is_string()) quorvane::add_console_secret(key->get<std::string>());
  if (setup || key == cfg.end() || !key->is_string() || key->get<std::string>().empty()) {
    try {
      // A new key keeps the rest of the user's settings (rehearsal, ceiling, Brave's path).
      cfg = quorvane::first_run_setup(cfg);
    } catch (const quorvane::SetupRefused&) {
      leave(1);  // its line is printed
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
    quorvane::console_file_note(e.what());
    quorvane::cli::notify_run_ended(e.what());
    leave(1);
  }
}

// --unlock: lifts the limits in force and says what it lifted; the lift is in the journal before
// the process ends, and a running operator takes it up at its next state poll.
int unlock_limits(bool rehearsal) {
  const quorvane::UserLimits limits = quorvane::user_limits_from(quorvane::load_config());
  try {
    const auto lines = quorvane::unlock_limits(quorvane::journal_path(), limits, rehearsal,
                                               quorvane::clock_day(*quorvane::system_clock()));
    if (lines.empty()) {
      std::printf("nenhum limite do usuário em vigor%s; nada a liberar\n", rehearsal ? " no ensaio" : "");
      return 0;
    }
    for (const auto& l : lines) std::printf("%s\n", l.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "não foi possível liberar: %s\n", e.what());
    return 1;
  }
}

// --support-bundle: the file for support, its path on standard output; a failure is one line.
int write_support_bundle(const std::string& dest) {
  try {
    quorvane::SupportBundleOptions opts;
    opts.program = "quorvane-operator";
    const std::string written = quorvane::write_support_bundle(dest, opts);
    std::printf("diagnóstico salvo em %s — envie este arquivo ao suporte (a api_key não vai nele).\n",
                written.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "não foi possível salvar o diagnóstico: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  quorvane::cli::OperatorCommand cmd;
  const quorvane::cli::ParseOutcome parsed =
      quorvane::cli::parse_operator_command(std::vector<std::string>(argv, argv + argc), cmd);
  if (!parsed.job) leave(parsed.status);

  if (!cmd.support_bundle.empty()) leave(write_support_bundle(cmd.support_bundle));
  if (cmd.unlock) leave(unlock_limits(cmd.dry_run));
  if (cmd.want_report) leave(quorvane::run_report_command(cmd.report));
  if (quorvane::cli::backtest_requested(cmd.backtest))
    leave(quorvane::cli::run_backtest_command(cmd.backtest));
  run_operator(cmd.notify_command, cmd.dry_run, cmd.check, cmd.save_path, cmd.setup);
}
