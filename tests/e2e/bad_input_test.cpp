// A cloud gone wrong, one fault after another, under a running operator: crash events it cannot
// use, a 4 MB event line, units that are no units, strategies whose rows cannot be bet, click
// delays no page should wait. The operator stays up, says why it holds, places nothing absurd
// (the house's ledger shows no stake of R$ 0,00 or less and none above the ceiling), keeps its
// memory small, and bets again once the cloud is sane.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// The process's resident memory in MB, from /proc; -1 when unreadable.
double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    std::getline(in, key);
  }
  return -1;
}

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedRun setup;
    setup.seed = 3;
    start_simulated_run(setup, sim_, op_);
    ASSERT_TRUE(op_->wait_for_output("    armed P0@", 240)) << op_->output();
  }

  size_t armed() const { return op_->count("    armed P0@"); }
  // Waits until the line has been said `times` more times than before the fault.
  void wait_said(const std::string& line, size_t times = 2) {
    const size_t before = op_->count(line);
    ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count(line) >= before + times; }, 180))
        << "waiting for \"" << line << "\"\n"
        << op_->output();
  }
  void state(const Json& s) { sim_->post("/control/state", s); }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<OperatorProcess> op_;
  Port9222Lock port_lock_;
};

TEST_F(BadInputTest, NonsenseFromTheCloudIsRefusedAndTheRunGoesOn) {
  // Crash events it cannot use: each is told and skipped; none settles or places a pair.
  const std::vector<std::string> events = {
      "abc", R"({"value": "2.0"})", R"({"value": null})", R"({"value": -3})", R"({"value": 1e999})",
      R"({"value": 0.5})", R"({"v": 2})", "[2.0]", R"({"value": {"x": 1}})", "{"};
  std::string text;
  for (const auto& e : events) text += "event: crash\ndata: " + e + "\n\n";
  const size_t invalid_before = op_->count("evento de crash inválido (");
  sim_->post("/control/stream/raw", Json{{"text", text}});
  ASSERT_TRUE(SimProcess::wait_until(
      [&] { return op_->count("evento de crash inválido (") >= invalid_before + events.size(); }, 30))
      << op_->output();
  EXPECT_EQ(op_->count("evento de crash inválido (abc) → ignorado"), 1u) << op_->output();

  // A 4 MB line: dropped with one line, and the stream goes on.
  sim_->post("/control/stream/raw",
             Json{{"text", "event: crash\ndata: {\"value\": 2.0, \"pad\": \""}, {"filler", 4u << 20}, {"after", "\"}\n\n"}});
  ASSERT_TRUE(op_->wait_for_output("descartada (acima de 64 KB) → stream segue", 30)) << op_->output();
  size_t n = armed();
  ASSERT_TRUE(SimProcess::wait_until([&] { return armed() >= n + 2; }, 180)) << op_->output();

  // Units that are no units, then one that martingales past the ceiling.
  for (const Json& unit : {Json(-5), Json("abc"), Json(0), Json(nullptr)}) {
    state({{"unit_brl", unit}});
    wait_said("cloud mandou valor inválido: unit_brl=");
  }
  state({{"unit_brl", 1e12}});
  wait_said("acima do teto (max_stake_brl=R$10000.00) → não aposta");

  // Strategies whose rows cannot be bet.
  const Json s1 = SimProcess::default_tenants()["tenants"][0]["strategies"][0];
  const Json bad = {{"code", "BAD"},
                    {"schedule", Json::array({{{"b1_stake", -1}, {"b1_target", 0.5}, {"b2_stake", 1}, {"b2_target", 2}}})}};
  const Json empty = {{"code", "EMPTY"}, {"schedule", Json::array()}};
  sim_->post("/control/strategies", {{"strategies", Json::array({s1, bad, empty})}});
  state({{"unit_brl", 1}, {"strategy", "BAD"}});
  wait_said("engine não segue a cloud (strategy BAD inutilizável: linha 1, b1_stake=-1) → não aposta");
  state({{"strategy", "EMPTY"}});
  wait_said("engine não segue a cloud (strategy EMPTY inutilizável: schedule vazio) → não aposta");

  // Click delays no page should wait.
  state({{"strategy", "S1"}, {"jitter_min_ms", 5000}, {"jitter_max_ms", 100}});
  wait_said("cloud mandou valor inválido: jitter_min_ms=");
  state({{"jitter_min_ms", nullptr}, {"jitter_max_ms", 1e9}});
  wait_said("cloud mandou valor inválido: jitter_max_ms=");

  // Sane again: it bets within a few rounds.
  state({{"jitter_max_ms", nullptr}});
  n = armed();
  ASSERT_TRUE(SimProcess::wait_until([&] { return armed() >= n + 2; }, 180)) << op_->output();
  EXPECT_TRUE(op_->running());
  const double rss = rss_mb(op_->pid());
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, 200) << "resident memory after the faults, MB";
  std::cout << "operator resident memory after the faults: " << rss << " MB\n";

  // Nothing absurd reached the house.
  for (const auto& b : sim_->ledger().at("bets")) {
    EXPECT_GT(b.at("stake").get<double>(), 0.0) << b.dump();
    EXPECT_LE(b.at("stake").get<double>(), 10000.0) << b.dump();
  }
  // Every pair placed after the first follows a settlement: no event it could not use placed one.
  bool settled = true;
  for (const auto& l : op_->lines()) {
    if (l.find("[RESOLVED]") != std::string::npos) settled = true;
    if (l.find("    armed P0@") == std::string::npos) continue;
    EXPECT_TRUE(settled) << "a pair placed without a crash settling the last: " << op_->output();
    settled = false;
  }
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace quorvane::test
