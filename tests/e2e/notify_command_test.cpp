// --notify CMD: the terminal operator runs the user's command, without a shell, with each
// notification's text as its one argument.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "chromium.h"
#include "operator_process.h"
#include "sim_process.h"
#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// A command that appends how many arguments it got and the first one, one line per call.
struct Recorder {
  TempDir dir;
  std::string path = dir.file("notify me");  // a space in the name: no shell splits it
  Recorder() {
    write_file(path, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"$(dirname \"$0\")/calls\"\n");
    ::chmod(path.c_str(), 0700);
  }
  std::string calls() const { return read_file(dir.file("calls")); }
};

OperatorProcess::Options operator_on(const SimProcess& sim, const std::vector<std::string>& args) {
  OperatorProcess::Options oo;
  oo.cloud_url = sim.cloud_url();
  oo.api_key = SimProcess::default_api_key();
  oo.house_url = sim.house_url("VOREDA");
  oo.args = args;
  return oo;
}

TEST(NotifyCommand, ARefusedStartIsTheRunStoppingWithItsReason) {
  Port9222Lock port_lock;
  SimProcess sim;
  Recorder rec;
  auto oo = operator_on(sim, {"--notify", rec.path});
  oo.api_key = "qvo_wrong_0123456789abcdefghijklmnop";
  oo.start_browser = false;
  OperatorProcess op(oo);
  ASSERT_EQ(op.wait_exit(30), 1) << op.output();
  ASSERT_TRUE(SimProcess::wait_until([&] { return !rec.calls().empty(); }, 10));
  EXPECT_EQ(rec.calls(), "1|O operator parou: ERRO: api_key inválida.\n");
}

TEST(NotifyCommand, AConsoleLineThatMattersRunsTheCommandOnce) {
  Port9222Lock port_lock;
  SimProcess::Options so;
  so.fast = true;
  SimProcess sim(so);
  // The game page forbids the scripts' worker clock: the operator warns when it attaches.
  sim.page(Json{{"no_blob_workers", true}});
  Recorder rec;
  OperatorProcess op(operator_on(sim, {"--notify", rec.path}));
  ASSERT_TRUE(op.wait_for_output("AVISO: a página do jogo não permite o relógio em segundo plano", 60))
      << op.output();
  ASSERT_TRUE(SimProcess::wait_until([&] { return !rec.calls().empty(); }, 10)) << op.output();
  const std::string calls = rec.calls();
  EXPECT_EQ(
      calls.rfind(
          "1|Aba do jogo em segundo plano: AVISO: a página do jogo não permite o relógio em segundo plano",
          0),
      0u)
      << calls;
  EXPECT_EQ(op.interrupt_and_wait(), 0);
  // Ctrl-C is the user's own stop: nothing more.
  EXPECT_EQ(rec.calls(), calls);
}

TEST(NotifyCommand, OnlyForTheOperator) {
  const struct {
    std::vector<std::string> args;
  } cases[] = {{{"--notify", "x", "--report"}}, {{"--notify", "x", "--backtest", "--synthetic", "10"}}};
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QUORVANE_BIN_DIR "/quorvane-operator"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramRun r = run_program(argv);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err, "--notify só vale para o operator\n");
  }
}

}  // namespace
}  // namespace quorvane::test
