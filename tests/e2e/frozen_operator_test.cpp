// The operator is frozen (SIGSTOP) while four rounds go on, with a pair out; the crash
// events of those rounds wait in its socket and arrive together when it goes on
// (SIGCONT). None of them leads to a pair, the pair out is settled once, and the P&L the
// operator reports is the house's net to the cent.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

TEST(FrozenOperator, StaleEventsPlaceNothingAndThePnlReconciles) {
  Port9222Lock port_lock;
  std::unique_ptr<SimProcess> sim_run;
  std::unique_ptr<OperatorProcess> op_run;
  start_simulated_run({}, sim_run, op_run);
  SimProcess& sim = *sim_run;
  OperatorProcess& op = *op_run;
  ASSERT_TRUE(SimProcess::wait_until([&] { return op.count("    armed P0@") >= 2; }, 120)) << op.output();
  const size_t armed = op.count("    armed P0@");
  ASSERT_TRUE(SimProcess::wait_until([&] { return op.count("    armed P0@") > armed; }, 60)) << op.output();

  // A pair is out: freeze now.
  const long long frozen_round = sim.round()["round_id"].get<long long>();
  ASSERT_EQ(::kill(op.pid(), SIGSTOP), 0);
  const bool rounds_went_on = SimProcess::wait_until(
      [&] { return sim.round()["round_id"].get<long long>() >= frozen_round + 4; }, 120);
  const long long woke_round = sim.round()["round_id"].get<long long>();
  if (!rounds_went_on) ::kill(op.pid(), SIGCONT);
  ASSERT_TRUE(rounds_went_on) << "the game stopped";
  ASSERT_EQ(::kill(op.pid(), SIGCONT), 0);

  ASSERT_TRUE(op.wait_for_output("[stall] operador parado por ~", 20)) << op.output();
  ASSERT_TRUE(SimProcess::wait_until([&] { return op.count("    armed P0@") >= armed + 3; }, 120))
      << op.output();
  // No bet went to the rounds that started while the operator was frozen or just after its
  // wake: the first after the wake waits for a fresh crash.
  for (const auto& b : sim.ledger()["bets"]) {
    const long long r = b["round_id"].get<long long>();
    EXPECT_FALSE(r > frozen_round + 1 && r <= woke_round) << b;
  }

  // Stop new pairs, let the last one settle and a heartbeat report it.
  sim.post("/control/zgap", Json{{"color", "red"}});
  ASSERT_TRUE(op.wait_for_output("z-gap=red → não aposta", 120)) << op.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const Json hbs = sim.get("/control/heartbeats");
  const Json ledger = sim.ledger();
  const double pnl = hbs.back().at("daily_pnl_brl").get<double>();
  std::printf("operator P&L %.2f, house net %.2f\n", pnl, ledger.at("net").get<double>());
  EXPECT_NEAR(pnl, ledger.at("net").get<double>(), 0.005) << op.output();
  // Each pair booked once.
  std::map<std::pair<long long, int>, int> seen;
  for (const auto& bet : ledger.at("bets")) {
    if (bet.value("status", "") == "cancelled") continue;
    const std::pair<long long, int> key(bet.at("round_id").get<long long>(), bet.at("panel").get<int>());
    EXPECT_EQ(++seen[key], 1) << bet;
  }
  EXPECT_EQ(op.count("[RESOLVED]"), op.count("    armed P0@")) << op.output();
}

}  // namespace
}  // namespace quorvane::test
