// The operator's books against the house's when the game does not do what the operator meant:
// a bet refused for want of balance, cash-outs the house refuses, a jittered click that comes
// after the betting phase. Each run ends with the operator's P&L equal to the house's net to
// the cent and no balance mismatch flagged.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

constexpr const char* MISMATCH = "⚠️ saldo da casa";

class HouseBooksTest : public ::testing::Test {
 protected:
  void start(Json game_config = Json::object(), Json tenant_state = Json::object()) {
    Json tenants = SimProcess::default_tenants();
    for (auto it = tenant_state.begin(); it != tenant_state.end(); ++it)
      tenants["tenants"][0]["state"][it.key()] = it.value();
    SimulatedRun setup;
    setup.seed = 5;
    setup.tenants_json = tenants.dump();
    setup.game_config = std::move(game_config);
    setup.house_extra = Json{{"balance_selector", ".balance"}};
    start_simulated_run(setup, sim_, op_);
  }

  Json ledger() const { return sim_->get("/control/game/ledger"); }

  void wait_armed(size_t n, double timeout_s = 300) {
    ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count("    armed P0@") >= n; }, timeout_s))
        << op_->output();
  }

  // Holds the operator back with a red z-gap, lets the pair out settle, and checks its last
  // reported P&L against the house's net.
  void expect_books_agree() {
    sim_->post("/control/zgap", Json{{"color", "red"}});
    ASSERT_TRUE(op_->wait_for_output("z-gap=red → não aposta", 120)) << op_->output();
    const size_t held = op_->count("z-gap=red → não aposta");
    ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count("z-gap=red → não aposta") > held; }, 120));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // a heartbeat after it
    const Json hbs = sim_->get("/control/heartbeats");
    ASSERT_FALSE(hbs.empty());
    EXPECT_NEAR(hbs.back().at("daily_pnl_brl").get<double>(), ledger().at("net").get<double>(), 0.005)
        << op_->output();
    EXPECT_EQ(op_->count(MISMATCH), 0u) << op_->output();
    EXPECT_EQ(op_->interrupt_and_wait(), 0);
  }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<OperatorProcess> op_;
  Port9222Lock port_lock_;
};

// R$3 covers row 0 (R$1 + R$1) but, once it is lost, not row 1 (R$2 + R$2): the house refuses
// both bets, nothing is booked, and the operator waits for the balance. After a top-up by hand
// it bets row 1, the row it was refused.
TEST_F(HouseBooksTest, RefusedForBalanceThenToppedUp) {
  start(Json{{"start_balance", 3.0}});
  sim_->post("/control/game/next_crash", Json{{"values", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}}});
  ASSERT_TRUE(op_->wait_for_output(
      "    ⚠️ a casa recusou a aposta de P0 (saldo insuficiente) → não conta", 240))
      << op_->output();
  ASSERT_TRUE(op_->wait_for_output("não cobre o par de R$4.00 → não aposta", 120)) << op_->output();
  EXPECT_EQ(op_->count("  → P0 R$2.00@"), 1u) << "one refused pair, then held back";
  const Json before = ledger();
  for (const auto& bet : before.at("bets")) EXPECT_EQ(bet.at("stake").get<double>(), 1.0) << bet.dump();

  sim_->post("/control/game/deposit", Json{{"amount", 20.0}});
  ASSERT_TRUE(op_->wait_for_output("cobre o par de R$4.00 → volta a apostar", 120)) << op_->output();
  ASSERT_TRUE(SimProcess::wait_until(
      [&] {
        const Json l = ledger();
        for (const auto& bet : l.at("bets"))
          if (bet.at("stake").get<double>() == 2.0) return true;
        return false;
      },
      120))
      << op_->output();
  expect_books_agree();
}

// The house refuses every cash-out for two rounds: those bets are lost, not won at the click's
// multiplier; then cash-outs are taken again.
TEST_F(HouseBooksTest, RefusedCashoutsAreLost) {
  start();
  wait_armed(2);
  sim_->post("/control/game/config", Json{{"refuse_cashouts", 1000}});
  sim_->post("/control/game/next_crash", Json{{"values", {2.5, 2.5, 2.5}}});  // flights past P0's target
  const long long from = sim_->round().at("round_id").get<long long>();
  ASSERT_TRUE(
      SimProcess::wait_until([&] { return sim_->round().at("round_id").get<long long>() >= from + 2; }, 120));
  sim_->post("/control/game/config", Json{{"refuse_cashouts", 0}});
  wait_armed(op_->count("    armed P0@") + 3);
  EXPECT_GE(op_->count(" cashout] ⚠️ saque não aceito pela casa (saque recusado) → perdida"), 1u)
      << op_->output();
  expect_books_agree();
}

// The house ignores every cash-out of flights that go on to 8x: the game says so with a message
// drawn as a new element, later with no message at all, and each time the button goes on offering
// the cash-out until the crash turns it back. Those bets rode to the crash: lost, not won.
TEST_F(HouseBooksTest, IgnoredCashoutsAreLostWhateverTheGameShows) {
  start();
  wait_armed(2);
  sim_->post("/control/game/config", Json{{"refuse_cashouts", 1000}});
  sim_->post("/control/game/next_crash", Json{{"values", std::vector<double>(6, 8.0)}});
  for (const char* messages : {"appended", "none"}) {
    SCOPED_TRACE(messages);
    sim_->post("/control/game/page", Json{{"messages", messages}});
    const long long from = sim_->round().at("round_id").get<long long>();
    ASSERT_TRUE(
        SimProcess::wait_until([&] { return sim_->round().at("round_id").get<long long>() >= from + 2; }, 120));
  }
  sim_->post("/control/game/config", Json{{"refuse_cashouts", 0}});
  sim_->post("/control/game/page", Json{{"messages", "fixed"}});
  wait_armed(op_->count("    armed P0@") + 3);
  EXPECT_GE(op_->count(" cashout] ⚠️ saque não aceito pela casa (saque recusado) → perdida"), 1u)
      << "the appended message is read: " << op_->output();
  EXPECT_GE(op_->count(" cashout] ⚠️ saque não aceito pela casa (sem mensagem) → perdida"), 1u)
      << "the button turned back only by the crash: " << op_->output();
  for (const auto& bet : ledger().at("bets"))
    if (bet.at("status") == "cashed") EXPECT_LT(bet.at("cashout_mult").get<double>(), 8.0) << bet.dump();
  expect_books_agree();
}

// One panel's button freezes on "Sacar" (the overlay no longer follows the game): the pair is
// held two crashes, then the house page is reloaded and the pair settled from the balance.
TEST_F(HouseBooksTest, FrozenCashoutIsReloadedAndSettled) {
  start();
  wait_armed(2);
  sim_->post("/control/game/page", Json{{"panel", 0}, {"in_progress", "Sacar"}});
  ASSERT_TRUE(op_->wait_for_output("parado há 2 crashes → recarrega a página da casa", 240)) << op_->output();
  ASSERT_TRUE(op_->wait_for_output("liquidada pela mudança do saldo da casa", 60)) << op_->output();
  sim_->post("/control/game/page", Json{{"panel", 0}, {"in_progress", nullptr}});
  wait_armed(op_->count("    armed P0@") + 2);
  expect_books_agree();
}

// Each bet click comes well after the betting phase has closed: a click lands in a flight or
// on a bet already queued, never as a blind press of whatever the button shows.
TEST_F(HouseBooksTest, JitterLongerThanTheBettingPhase) {
  start(Json::object(), Json{{"jitter_min_ms", 2600}, {"jitter_max_ms", 3400}});
  wait_armed(6, 600);
  expect_books_agree();
}

}  // namespace
}  // namespace quorvane::test
