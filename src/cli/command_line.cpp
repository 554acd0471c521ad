/*
 * Declares the operator's options on a CLI11 parser, runs it over the arguments and reports either
 * a job to do or the status to end with. Most options write straight into the OperatorCommand as
 * they are parsed, and needs/excludes links let CLI11 refuse bad pairs itself. Rules that those
 * links do not cover are checked after the parse. Last, the CSV path and JSON choice, held in
 * locals until then, are copied to both the report and the backtest.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli_words.h"
#include "config.h"

namespace quorvane::cli {

// Read `cmd` only when the outcome has `job` set: a refusal can leave it partly filled. With
// "--dry-run --csv a.csv", dry_run is already true when the --csv check refuses the line.
ParseOutcome parse_operator_command(const std::vector<std::string>& args, OperatorCommand& cmd, bool answer) {
  CLI::App app{"Quorvane Operator: joga o crash game no seu Brave, guiado pela Quorvane Cloud.",
               "quorvane-operator"};
  // Must precede every add_flag and add_option below, or those options miss the Portuguese group
  // heading.
  speak_portuguese(app);
  app.set_version_flag("--version", version_text("quorvane-operator"),
                       "Mostra a versão, a casa deste build e a pasta dos arquivos");
  BacktestArgs& backtest = cmd.backtest;
  // backtest.backtest starts out null and the excludes calls below use it, so the backtest options
  // have to be added first.
  add_backtest_options(app, backtest);
  ReportOptions& report = cmd.report;
  auto* report_flag =
      app.add_flag("--report", cmd.want_report, "Mostra os números do dia, lidos do diário, e sai");
  // CLI11 records an exclusion on both options, so each conflicting pair is declared once, by
  // whichever flag is created later.
  report_flag->excludes(backtest.backtest);
  app.add_option("--day", report.day, "Dia do relatório, AAAA-MM-DD (padrão: hoje)")->needs(report_flag);
  auto* dry_run_flag = app.add_flag(
      "--dry-run", cmd.dry_run,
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
  auto* check_flag = app.add_flag(
      "--check", cmd.check,
      "Inicia como uma sessão, lê a página do jogo sem tocar em nada e mostra o que encontrou, uma "
      "linha por item; sai com 0 quando tudo o que a aposta precisa está lá, senão 1");
  check_flag->excludes(report_flag);
  check_flag->excludes(backtest.backtest);
  check_flag->excludes(dry_run_flag);
  app.add_option("--save", cmd.save_path,
                 "Com --check: grava também o que a verificação viu em ARQUIVO (JSON), para mandar ao "
                 "suporte (sem cookies nem tokens; e-mails, números longos e os dígitos do saldo mascarados)")
      ->type_name("ARQUIVO")
      ->needs(check_flag);
  // No exclusion with --check or --dry-run: the setup questions can come before either of those
  // runs.
  auto* setup_flag = app.add_flag(
      "--setup", cmd.setup,
      "Pede a api_key e a URL da cloud de novo (para trocar a key); as outras configurações ficam");
  setup_flag->excludes(report_flag);
  setup_flag->excludes(backtest.backtest);
  // --dry-run is deliberately absent from the exclusions below, since together they lift the
  // rehearsal's limits instead of the real ones.
  auto* unlock_flag = app.add_flag(
      "--unlock", cmd.unlock,
      "Libera os limites do usuário que pararam o dia (perda do dia, meta de lucro, perdas seguidas), "
      "diz o que liberou e sai; com --dry-run, os do ensaio");
  unlock_flag->excludes(report_flag);
  unlock_flag->excludes(backtest.backtest);
  unlock_flag->excludes(check_flag);
  unlock_flag->excludes(setup_flag);
  app.add_option("--notify", cmd.notify_command,
                 "Roda CMD com o texto de cada aviso como único argumento (sem shell): a sessão parou, "
                 "o limite do dia, aposta recusada pela casa, saldo divergente, jogo sumido, relógio "
                 "em segundo plano")
      ->type_name("CMD");
  auto* bundle_opt =
      app.add_option("--support-bundle", cmd.support_bundle,
                     "Grava em ARQUIVO (.tar.gz) um diagnóstico para o suporte: versão, sistema, "
                     "configurações sem a api_key, os registros e os relatórios dos últimos 7 dias; e sai")
          ->type_name("ARQUIVO");
  for (CLI::Option* other :
       {report_flag, backtest.backtest, dry_run_flag, check_flag, setup_flag, unlock_flag})
    bundle_opt->excludes(other);

  ParseOutcome out;
  // Fills the outcome for a refusal found after the parse; `job` stays false. The line is kept in
  // `refusal` even when `answer` is false and nothing is printed.
  auto refuse = [&](const std::string& line) {
    out.status = 2;
    out.refusal = line;
    if (answer) std::fprintf(stderr, "%s\n", line.c_str());
    return out;
  };
  // CLI11 reads a C-style argument array.
  std::vector<const char*> argv;
  // These pointers borrow from `args`, which must stay unchanged until the parse is over.
  for (const auto& a : args) argv.push_back(a.c_str());
  // Bad options are a usage error: status 2, like every other refusal of the command line.
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    if (answer) {
      out.status = answer_parse_error(app, e);
    } else {
      // Same statuses as answer_parse_error gives, without printing.
      out.status = e.get_exit_code() == 0 ? 0 : 2;
    }
    // Help and version requests also arrive as exceptions, but with status 0, and leave `refusal`
    // empty.
    if (out.status != 0) out.refusal = parse_error_words(e);
    return out;
  }
  const bool backtest_mode = backtest_requested(backtest);
  // needs() would demand every option it names, while here either of two is enough, and those two
  // exclude each other.
  if ((csv_opt->count() > 0 || json_flag->count() > 0) && !cmd.want_report && !backtest_mode)
    return refuse("--csv e --json só valem com --report ou --backtest");
  // --dry-run and --setup are not in this list, because both still lead to an operator run that
  // can send notices.
  if (!cmd.notify_command.empty() &&
      (cmd.want_report || backtest_mode || cmd.unlock || cmd.check || !cmd.support_bundle.empty()))
    return refuse("--notify só vale para o operator");
  report.csv_path = backtest.csv_file = csv_path;
  report.json = backtest.json = json;
  // Set only here, once every check has passed; all the earlier returns leave it false.
  out.job = true;
  return out;
}

}  // namespace quorvane::cli
