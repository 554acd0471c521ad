// The terminal operator against the simulated cloud and house while the dashboard changes
// the unit, the strategy and the session with a pair in flight: every pair placed is settled
// as placed, and the P&L the operator reports is the house's net to the cent.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

class RunChangesTest : public ::testing::Test {
 protected:
  void SetUp() override { start_simulated_run({}, sim_, op_); }

  size_t armed() const { return op_->count("    armed P0@"); }
  void wait_armed(size_t n) {
    ASSERT_TRUE(SimProcess::wait_until([&] { return armed() >= n; }, 240)) << op_->output();
  }
  // Waits for a flight that carries a pair the operator placed.
  void wait_pair_in_flight() {
    const size_t n = armed();
    wait_armed(n + 1);
    ASSERT_TRUE(sim_->wait_phase("flight", 60));
  }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<OperatorProcess> op_;
  Port9222Lock port_lock_;
};

TEST_F(RunChangesTest, ChangesInFlightKeepEveryPairAndThePnlReconciles) {
  wait_armed(2);

  wait_pair_in_flight();
  sim_->post("/control/state", {{"unit_brl", 2}});
  ASSERT_TRUE(op_->wait_for_output("[engine] rebuild: S1 unit=R$2.0", 60)) << op_->output();

  const Json s1 = SimProcess::default_tenants()["tenants"][0]["strategies"][0];
  const Json s2 = {
      {"code", "S2"},
      {"schedule",
       Json::array({{{"b1_stake", 1}, {"b1_target", 1.3}, {"b2_stake", 2}, {"b2_target", 2.5}},
                    {{"b1_stake", 3}, {"b1_target", 1.3}, {"b2_stake", 3}, {"b2_target", 2.5}}})}};
  wait_pair_in_flight();
  sim_->post("/control/strategies", {{"strategies", Json::array({s1, s2})}});
  sim_->post("/control/state", {{"strategy", "S2"}});
  ASSERT_TRUE(op_->wait_for_output("[engine] rebuild: S2 unit=R$2.0", 60)) << op_->output();

  // Progress on the new engine, acknowledged by the cloud, then a new session in flight.
  wait_armed(armed() + 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  // The cloud's zeros last only until the next heartbeat reports the engine's progress again.
  // The heartbeat follows the poll, so only a press in the few milliseconds between the two
  // is lost; like a user, press again then.
  bool requested = false;
  for (int i = 0; i < 3 && !requested; ++i) {
    wait_pair_in_flight();
    sim_->post("/control/new_session");
    requested = op_->wait_for_output("nova sessão solicitada", 4);
  }
  ASSERT_TRUE(requested) << op_->output();
  ASSERT_TRUE(op_->wait_for_output("nova sessão aplicada após resolução da rodada anterior", 60))
      << op_->output();
  // The handler places nothing on that crash: what the house has booked so far is the old
  // session's, all of it settled.
  const double net_before = sim_->ledger().at("net").get<double>();

  wait_armed(armed() + 5);
  // Settle the last pair: a red z-gap stops new pairs; then wait for a heartbeat after it.
  sim_->post("/control/zgap", Json{{"color", "red"}});
  ASSERT_TRUE(op_->wait_for_output("z-gap=red → não aposta", 120)) << op_->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const Json hbs = sim_->get("/control/heartbeats");
  const Json ledger = sim_->ledger();
  const double pnl = hbs.back().at("daily_pnl_brl").get<double>();
  std::printf("operator P&L %.2f, house net since the new session %.2f\n", pnl,
              ledger.at("net").get<double>() - net_before);
  EXPECT_NEAR(pnl, ledger.at("net").get<double>() - net_before, 0.005) << op_->output();

  // Every bet the house booked rode with its pair: no half pairs, none booked twice.
  std::map<std::pair<long long, int>, int> seen;
  std::map<long long, int> per_round;
  for (const auto& bet : ledger.at("bets")) {
    if (bet.value("status", "") == "cancelled") continue;
    const std::pair<long long, int> key(bet.at("round_id").get<long long>(), bet.at("panel").get<int>());
    EXPECT_EQ(++seen[key], 1);
    ++per_round[bet.at("round_id").get<long long>()];
  }
  for (const auto& [rid, n] : per_round) EXPECT_EQ(n, 2) << "round " << rid;
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace quorvane::test
