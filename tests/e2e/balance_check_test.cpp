// The house balance against the operator's bookkeeping, end to end: a clean run flags
// nothing; a bet placed by hand is flagged once; a cashout the house refuses once is clicked
// again and flags nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

constexpr const char* FLAG = "⚠️ saldo da casa";

class BalanceCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedRun setup;
    // The game drawn another way than the other end-to-end runs draw it: messages appended,
    // buttons replaced, amounts without grouping, the balance in a wallet element.
    setup.page_switches =
        Json{{"variant",
              {{"message", "appended"}, {"button", "replaced"}, {"grouping", false}, {"balance", "wallet"}}}};
    setup.house_extra = Json{{"balance_selector", ".wallet-amount"}};
    start_simulated_run(setup, sim_, op_);
  }

  // Waits until the operator has settled `n` more pairs.
  void wait_settled(size_t n, double timeout_s = 240) {
    const size_t target = op_->count("[RESOLVED]") + n;
    ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count("[RESOLVED]") >= target; }, timeout_s))
        << op_->output();
  }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<OperatorProcess> op_;
  Port9222Lock port_lock_;
};

TEST_F(BalanceCheckTest, HandBetIsFlaggedOnceAndARefusedCashoutIsClickedAgain) {
  // A clean stretch: several settlements, no flag.
  wait_settled(6);
  EXPECT_EQ(op_->count(FLAG), 0u) << op_->output();

  // Hold the operator back, then bet by hand in a round it sits out.
  sim_->post("/control/zgap", Json{{"color", "red"}});
  const size_t held = op_->count("z-gap=red → não aposta");
  ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count("z-gap=red → não aposta") > held; }, 120));
  bool placed = false;
  for (int i = 0; i < 100 && !placed; ++i) {
    try {
      sim_->post("/control/game/manual_bet", Json{{"panel", 0}, {"stake", 5.0}});
      placed = true;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(placed);
  // Let that round end before the operator bets again.
  const long long manual_round = sim_->round().at("round_id").get<long long>();
  ASSERT_TRUE(SimProcess::wait_until(
      [&] { return sim_->round().at("round_id").get<long long>() > manual_round; }, 120));
  sim_->post("/control/zgap", Json{{"color", "green"}});
  ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count(FLAG) >= 1; }, 240))
      << op_->output() << "\nthe hand bet's round: " << manual_round
      << "\nthe house's ledger: " << sim_->get("/control/game/ledger").dump();
  wait_settled(3);
  EXPECT_EQ(op_->count(FLAG), 1u) << op_->output();

  // The house refuses the next cashout the operator clicks: the watcher clicks again while the
  // button still offers the cash-out, and books what the house took, so nothing is flagged.
  const size_t clicked = op_->count(" cashout] clicked @ ");
  sim_->post("/control/game/config", Json{{"refuse_cashouts", 1}});
  ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count(" cashout] clicked @ ") > clicked; }, 300))
      << op_->output();
  wait_settled(3);
  EXPECT_EQ(sim_->get("/control/game/config").at("refuse_cashouts"), 0) << "the refusal was used";
  EXPECT_EQ(op_->count(FLAG), 1u) << op_->output();
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace quorvane::test
