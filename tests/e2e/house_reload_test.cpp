// The player reloads the house page while a pair waits for take-off. The game frame's target
// leaves the browser's list and a new one comes up: a navigation, not a crash. The operator
// attaches to the new frame without reloading anything itself, as soon as it answers arms the
// pair's watchers again for the bets the game shows there, and the pair is cashed out as planned;
// it bets on the first crash after that, its books equal to the house's.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chromium.h"
#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

class HouseReloadTest : public ::testing::TestWithParam<bool> {
 protected:
  bool balance_shown() const { return GetParam(); }

  void start() {
    SimulatedRun setup;
    setup.seed = 5;
    // A long betting phase leaves time for the reload before take-off.
    setup.game_config = Json{{"betting_ms", 4000}};
    if (balance_shown()) setup.house_extra = Json{{"balance_selector", ".balance"}};
    start_simulated_run(setup, sim_, op_);
    // With the balance, the flights go well past both targets: the watchers armed again in the
    // new frame cash both out, and the round flies on long enough after the clicks that the page
    // shows the house took them, even when a busy machine redraws the new frame's buttons late
    // (at 5.0×, a button that left the cash-out 0.9 s after the click's reading left the 3.0×
    // cash-out to the house's balance; at 10.0× that takes 2 s). Without it, they end under both
    // targets: both lost.
    const double crash = balance_shown() ? 10.0 : 1.2;
    sim_->post("/control/game/next_crash", Json{{"values", std::vector<double>(12, crash)}});
  }

  Json bets() const { return sim_->ledger().at("bets"); }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<OperatorProcess> op_;
  Port9222Lock port_lock_;
};

TEST_P(HouseReloadTest, ReloadBeforeTakeOffIsFollowedNotRepaired) {
  start();
  ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count("    armed P0@") >= 2; }, 240)) << op_->output();
  // The next pair: both bets at the house, waiting for the flight.
  const size_t armed = op_->count("    armed P0@");
  long long round = 0;
  ASSERT_TRUE(SimProcess::wait_until(
      [&] {
        const Json b = bets();
        if (op_->count("    armed P0@") <= armed || b.size() < 2) return false;
        const Json &p0 = b[b.size() - 2], &p1 = b[b.size() - 1];
        round = p1.at("round_id").get<long long>();
        return p0.at("round_id") == p1.at("round_id") && p0.at("status") == "waiting" &&
               p1.at("status") == "waiting" && sim_->round().at("phase") == "betting";
      },
      120))
      << op_->output();
  const size_t bets_before = bets().size();

  const Json frame = wait_for_target_url("spribegaming", 5.0, "iframe");
  ASSERT_FALSE(frame.is_null());
  const Json house = wait_for_target([](const Json& t) {
    return t.value("type", "") == "page" && t.value("url", "").find("/house/VOREDA") != std::string::npos;
  });
  ASSERT_FALSE(house.is_null());
  target_call(house, "Page.reload");
  ASSERT_FALSE(wait_for_target(
                   [&](const Json& t) {
                     return t.value("type", "") == "iframe" &&
                            t.value("url", "").find("spribegaming") != std::string::npos &&
                            t.value("id", "") != frame.value("id", "");
                   },
                   20.0)
                   .is_null());
  ASSERT_EQ(sim_->round().at("round_id").get<long long>(), round) << "the reload took until the flight";

  // The first crash after the new frame is attached places the next pair, in the next round.
  ASSERT_TRUE(SimProcess::wait_until([&] { return bets().size() >= bets_before + 2; }, 60)) << op_->output();
  const Json b = bets();
  EXPECT_EQ(b[bets_before].at("round_id").get<long long>(), round + 1) << b.dump() << op_->output();
  EXPECT_EQ(b[bets_before + 1].at("round_id").get<long long>(), round + 1) << b.dump();
  for (size_t i = bets_before - 2; i < bets_before; ++i)
    EXPECT_EQ(b[i].at("status"), balance_shown() ? "cashed" : "lost")
        << "the reloaded pair is watched in the new frame: " << b[i].dump();

  EXPECT_EQ(op_->count("recarregando a página da casa"), 0u) << op_->output();
  EXPECT_EQ(op_->count("jogo caiu"), 0u) << op_->output();
  EXPECT_EQ(op_->count("  a página da casa recarregou ou navegou → conectando ao novo frame do jogo"), 1u)
      << op_->output();
  EXPECT_EQ(op_->count("  ↻ frame novo do jogo com o par no ar → saque rearmado P0@"), 1u) << op_->output();
  EXPECT_EQ(op_->count("liquidada pela mudança do saldo da casa"), 0u) << op_->output();
  EXPECT_EQ(op_->count("liquidada pelo valor do crash"), 0u) << op_->output();

  // Books: held back with a red z-gap, the last heartbeat's P&L equals the house's net.
  sim_->post("/control/zgap", Json{{"color", "red"}});
  ASSERT_TRUE(op_->wait_for_output("z-gap=red → não aposta", 120)) << op_->output();
  const size_t held = op_->count("z-gap=red → não aposta");
  ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count("z-gap=red → não aposta") > held; }, 120));
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // a heartbeat after it
  const Json hbs = sim_->get("/control/heartbeats");
  ASSERT_FALSE(hbs.empty());
  EXPECT_NEAR(hbs.back().at("daily_pnl_brl").get<double>(), sim_->ledger().at("net").get<double>(), 0.005)
      << op_->output();
  EXPECT_EQ(op_->count("⚠️ saldo da casa"), 0u) << op_->output();
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Balance, HouseReloadTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BalanceShown" : "NoBalance"; });

}  // namespace
}  // namespace quorvane::test
