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
#include "cli_words.h"
#include "config.h"
#include "console_log.h"
#include "console_setup.h"
#include "day_limits.h"
#include "journal.h"
#include "notify_command.h"
#include "operator_run.h"
#include "report_command.h"
#include "settings.h"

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
  quorvane::Json cfg = quorvane::load_config();
  auto key = cfg.find("api_key");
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

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Quorvane Operator: joga o crash game no seu Brave, guiado pela Quorvane Cloud.",
               "quorvane-operator"};
  quorvane::cli::speak_portuguese(app);
  app.set_version_flag("--version", quorvane::version_text("quorvane-operator"),
                       "Mostra a versão, a casa deste build e a pasta dos arquivos");
  quorvane::cli::BacktestArgs backtest;
  quorvane::cli::add_backtest_options(app, backtest);
  quorvane::ReportOptions report;
  bool want_report = false;
  auto* report_flag =
      app.add_flag("--report", want_report, "Mostra os números do dia, lidos do diário, e sai");
  report_flag->excludes(backtest.backtest);
  app.add_option("--day", report.day, "Dia do relatório, AAAA-MM-DD (padrão: hoje)")->needs(report_flag);
  bool dry_run = false;
  auto* dry_run_flag = app.add_flag(
      "--dry-run", dry_run,
      "Ensaio no jogo de verdade: segue a cloud e as rodadas com pares virtuais; nada é clicado nem "
      "digitado no jogo e nenhum heartbeat é enviado");
  dry_run_flag->excludes(report_flag);
  dry_run_flag->excludes(backtest.backtest);
  // Shared by --report (one row per placed pair) and --backtest (one row per round).
  std::string csv_path;
  bool json = false;
  auto* csv_opt =
      app.add_option("--csv", csv_path, "Com --report ou --backtest: grava também um arquivo CSV");
  auto* json_flag = app.add_flag("--json", json, "Com --report ou --backtest: imprime um objeto JSON");
  bool check = false;
  auto* check_flag = app.add_flag(
      "--check", check,
      "Inicia como uma sessão, lê a página do jogo sem tocar em nada e mostra o que encontrou, uma "
      "linha por item; sai com 0 quando tudo o que a aposta precisa está lá, senão 1");
  check_flag->excludes(report_flag);
  check_flag->excludes(backtest.backtest);
  check_flag->excludes(dry_run_flag);
  std::string save_path;
  app.add_option("--save", save_path,
                 "Com --check: grava também o que a verificação viu em ARQUIVO (JSON), para mandar ao "
                 "suporte (sem cookies nem tokens; e-mails, números longos e os dígitos do saldo mascarados)")
      ->type_name("ARQUIVO")
      ->needs(check_flag);
  bool setup = false;
  auto* setup_flag = app.add_flag(
      "--setup", setup,
      "Pede a api_key e a URL da cloud de novo (para trocar a key); as outras configurações ficam");
  setup_flag->excludes(report_flag);
  setup_flag->excludes(backtest.backtest);
  bool unlock = false;
  auto* unlock_flag = app.add_flag(
      "--unlock", unlock,
      "Libera os limites do usuário que pararam o dia (perda do dia, meta de lucro, perdas seguidas), "
      "diz o que liberou e sai; com --dry-run, os do ensaio");
  unlock_flag->excludes(report_flag);
  unlock_flag->excludes(backtest.backtest);
  unlock_flag->excludes(check_flag);
  unlock_flag->excludes(setup_flag);
  std::string notify_command;
  app.add_option("--notify", notify_command,
                 "Roda CMD com o texto de cada aviso como único argumento (sem shell): a sessão parou, "
                 "o limite do dia, aposta recusada pela casa, saldo divergente, jogo sumido, relógio "
                 "em segundo plano")
      ->type_name("CMD");
  // Bad options are a usage error: status 2, like every other refusal of the command line.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    leave(quorvane::cli::answer_parse_error(app, e));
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

  if (unlock && !notify_command.empty()) {
    std::fprintf(stderr, "--notify só vale para o operator\n");
    leave(2);
  }
  if (unlock) leave(unlock_limits(dry_run));
  if (want_report) leave(quorvane::run_report_command(report));
  if (backtest_mode) leave(quorvane::cli::run_backtest_command(backtest));
  if (check && !notify_command.empty()) {
    std::fprintf(stderr, "--notify só vale para o operator\n");
    leave(2);
  }
  run_operator(notify_command, dry_run, check, save_path, setup);
}
