// quorvane-operator's command line: every option, bound to what it sets, and the checks of
// the combinations the parser itself cannot refuse.
#pragma once

#include <string>
#include <vector>

#include "backtest_command.h"
#include "report_command.h"

namespace quorvane::cli {

// What the command line asks for.
struct OperatorCommand {
  BacktestArgs backtest;
  ReportOptions report;
  bool want_report = false;
  bool dry_run = false;
  bool check = false;
  std::string save_path;  // --save, with --check
  bool setup = false;
  bool unlock = false;
  std::string notify_command;
  std::string support_bundle;  // --support-bundle FILE
};

// How the parse ended.
struct ParseOutcome {
  bool job = false;     // a job to do; otherwise the process ends with `status`
  int status = 0;       // 0 for --help and --version, 2 for a refusal
  std::string refusal;  // the refusal's line
};

// Parses `args` (the program's name first) into `cmd` and checks the combinations. With
// `answer`, prints what the program says when it ends there: the help or the version on standard
// output, or a refusal's one line on standard error.
ParseOutcome parse_operator_command(const std::vector<std::string>& args, OperatorCommand& cmd,
                                    bool answer = true);

}  // namespace quorvane::cli
