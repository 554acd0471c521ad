// A rehearsal (--dry-run) on the simulated game in real Chromium: the house never sees a bet,
// the dashboard never sees a heartbeat, the virtual pairs book what the backtest books on the
// same rounds, and the report keeps the rehearsal apart from a real run on the same journal.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "operator_process.h"
#include "sim_process.h"
#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// The operator executable with `args` and HOME = `home`, waited for.
ProgramRun run_cli(const std::vector<std::string>& args, const std::string& home) {
  std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + home, QUORVANE_BIN_DIR "/quorvane-operator"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

std::string journal_of(const OperatorProcess& op) {
  return op.home() + "/.quorvane-operator-voreda/journal.sqlite3";
}

// The crash values the run saw, from the one its first pair was placed on, in order.
std::vector<double> crashes_from_first_pair(const std::string& journal) {
  sqlite3* db = nullptr;
  std::vector<double> out;
  if (sqlite3_open_v2(journal.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  const char* sql =
      "SELECT value FROM crashes WHERE id >= (SELECT max(c.id) FROM crashes c WHERE c.received_at <= "
      "(SELECT min(at) FROM placements)) ORDER BY id";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_double(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A copy with whatever the write-ahead log still holds.
bool copy_journal(const std::string& from, const std::string& to) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(from.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &st, nullptr) == SQLITE_OK &&
       sqlite3_bind_text(st, 1, to.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
       sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

size_t count_lines_with(const OperatorProcess& op, const std::string& needle) {
  size_t n = 0;
  for (const auto& l : op.lines()) n += l.find(needle) != std::string::npos;
  return n;
}

TEST(Rehearsal, BetsNothingSendsNoHeartbeatAndBooksWhatTheBacktestBooks) {
  Port9222Lock port_lock;
  SimulatedRun setup;
  setup.operator_args = {"--dry-run"};
  // Nothing is placed, so short betting phases only make the rounds come sooner.
  setup.game_config = Json{{"betting_ms", 700}, {"pause_ms", 300}};
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<OperatorProcess> op;
  start_simulated_run(setup, sim, op);
  EXPECT_TRUE(op->wait_for_output("ENSAIO: nenhuma aposta vai ao jogo", 1)) << op->output();
  EXPECT_EQ(op->count("auto-gesture enviado"), 0u) << op->output();

  ASSERT_TRUE(SimProcess::wait_until([&] { return count_lines_with(*op, "[RESOLVED]") >= 30; }, 240))
      << op->output();
  EXPECT_EQ(op->interrupt_and_wait(), 0);

  // The house took nothing, not even a click that a refusal would have answered.
  EXPECT_TRUE(sim->ledger().at("bets").empty()) << sim->ledger().dump();
  EXPECT_TRUE(sim->get("/control/heartbeats").empty()) << sim->get("/control/heartbeats").dump();
  EXPECT_GE(count_lines_with(*op, "(ensaio)"), 30u);
  EXPECT_EQ(count_lines_with(*op, "saldo da casa"), 0u) << op->output();

  // The report: nothing real, the rehearsal apart.
  const ProgramRun report = run_cli({"--report", "--json"}, op->home());
  ASSERT_EQ(report.status, 0) << report.err;
  const Json rep = Json::parse(report.out);
  EXPECT_EQ(rep.at("pairs"), 0);
  EXPECT_EQ(rep.at("rehearsal"), false);
  ASSERT_TRUE(rep.contains("rehearsal_report")) << report.out;
  const Json rehearsal = rep.at("rehearsal_report");
  EXPECT_EQ(rehearsal.at("rehearsal"), true);
  EXPECT_GE(rehearsal.at("pairs").get<long long>(), 30);

  // The backtest of the same rounds, from the crash the first pair was placed on.
  const std::vector<double> rounds = crashes_from_first_pair(journal_of(*op));
  ASSERT_GE(rounds.size(), 30u);
  std::string file;
  for (double v : rounds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f\n", v);
    file += buf;
  }
  TempDir dir;
  write_file(dir.file("rounds.txt"), file);
  const ProgramRun bt =
      run_cli({"--backtest", "--code", "S1", "--crashes", dir.file("rounds.txt"), "--json"}, op->home());
  ASSERT_EQ(bt.status, 0) << bt.err;
  const Json got = Json::parse(bt.out);
  EXPECT_NEAR(got.at("pnl_brl").get<double>(), rehearsal.at("pnl_brl").get<double>(), 0.001) << file << "\n"
                                                                                             << op->output();
  EXPECT_EQ(got.at("pairs").get<long long>(),
            rehearsal.at("pairs").get<long long>() - (rehearsal.at("in_flight").is_null() ? 0 : 1));

  // A real run afterwards on the same journal is reported apart.
  const std::string journal_copy = dir.file("journal.sqlite3");
  ASSERT_TRUE(copy_journal(journal_of(*op), journal_copy));
  op.reset();
  sim.reset();
  SimulatedRun real;
  real.journal_file = journal_copy;
  start_simulated_run(real, sim, op);
  ASSERT_TRUE(SimProcess::wait_until([&] { return count_lines_with(*op, "[RESOLVED]") >= 2; }, 120))
      << op->output();
  EXPECT_EQ(op->interrupt_and_wait(), 0);
  const ProgramRun after = run_cli({"--report", "--json"}, op->home());
  ASSERT_EQ(after.status, 0) << after.err;
  const Json both = Json::parse(after.out);
  EXPECT_GE(both.at("pairs").get<long long>(), 2);
  EXPECT_EQ(both.at("rehearsal_report").at("pairs"), rehearsal.at("pairs"));
  EXPECT_NEAR(both.at("rehearsal_report").at("pnl_brl").get<double>(), rehearsal.at("pnl_brl").get<double>(),
              0.001);
  const ProgramRun text = run_cli({"--report"}, op->home());
  EXPECT_NE(text.out.find("— ENSAIO"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace quorvane::test
