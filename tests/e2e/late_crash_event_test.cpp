// The terminal operator in a real headless Chromium while the cloud's crash event comes late:
// on some rounds later than the next take-off, so that the pairs placed on it are queued for the
// round after and are still flying when the next crash event arrives. Every bet the house booked
// must be in the operator's P&L.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// Longer than the pause and betting phase together (3 s): the event comes after
// the next take-off. The short one keeps the events in order when the lag ends.
constexpr int LATE_MS = 3400;
constexpr int PROMPT_MS = 1;

class LateCrashEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedRun setup;
    setup.seed = 23;
    // A bet clicked during a flight waits for the next round, as in the real game.
    setup.game_config = Json{{"queue_in_flight", true}, {"betting_ms", 2500}};
    start_simulated_run(setup, sim_, op_);
  }

  long long round_id() const { return sim_->get("/control/game/round").at("round_id").get<long long>(); }
  void wait_rounds(int n) {
    const long long target = round_id() + n;
    ASSERT_TRUE(SimProcess::wait_until([&] { return round_id() >= target; }, 120)) << op_->output();
  }
  void crash_delay(int ms) { sim_->post("/control/stream/crash_delay", Json{{"ms", ms}}); }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<OperatorProcess> op_;
  Port9222Lock port_lock_;
};

TEST_F(LateCrashEventTest, PairsRidingALaterRoundReconcileWithTheHouse) {
  ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count("    armed P0@") >= 1; }, 120)) << op_->output();
  for (int i = 0; i < 3; ++i) {
    crash_delay(LATE_MS);
    wait_rounds(2);
    crash_delay(PROMPT_MS);
    wait_rounds(1);
  }

  // A red z-gap stops new pairs: its line comes at a crash where nothing is left pending.
  const size_t red_before = op_->count("z-gap=red → não aposta");
  sim_->post("/control/zgap", Json{{"color", "red"}});
  ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count("z-gap=red → não aposta") > red_before; }, 120))
      << op_->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // a heartbeat after it

  const Json ledger = sim_->ledger();
  const Json hbs = sim_->get("/control/heartbeats");
  ASSERT_FALSE(hbs.empty());
  const double pnl = hbs.back().at("daily_pnl_brl").get<double>();
  std::printf("operator P&L %.2f, house net %.2f, pairs armed %zu, held in flight %zu\n", pnl,
              ledger.at("net").get<double>(), op_->count("    armed P0@"),
              op_->count("voa numa rodada seguinte"));
  // The lag did put pairs in a later round.
  // (found flying in it, or not yet flown when the crash came: which one depends on the timing)
  EXPECT_GE(op_->count("voa numa rodada seguinte") + op_->count("ainda na fila do jogo"), 1u)
      << op_->output();
  EXPECT_NEAR(pnl, ledger.at("net").get<double>(), 0.005) << op_->output() << ledger.dump();

  // Every bet the house booked rode with its pair, none booked twice, none still open.
  std::map<std::pair<long long, int>, int> seen;
  std::map<long long, int> per_round;
  for (const auto& bet : ledger.at("bets")) {
    const std::string status = bet.value("status", "");
    if (status == "cancelled") continue;
    EXPECT_NE(status, "waiting");
    EXPECT_NE(status, "running");
    const long long rid = bet.at("round_id").get<long long>();
    const std::pair<long long, int> key(rid, bet.at("panel").get<int>());
    EXPECT_EQ(++seen[key], 1);
    ++per_round[rid];
  }
  for (const auto& [rid, n] : per_round) EXPECT_EQ(n, 2) << "round " << rid;
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace quorvane::test
