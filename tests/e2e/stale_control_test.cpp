// The cloud's state endpoint fails for 20 s while rounds go on. The operator cannot know
// what the dashboard says meanwhile: it places no pair once the failure has lasted, and the
// off switch set while it could not see it is obeyed as soon as the state is back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

size_t bets(const SimProcess& sim) { return sim.ledger()["bets"].size(); }
long long round_id(const SimProcess& sim) { return sim.round()["round_id"].get<long long>(); }

TEST(StaleControl, FailingStateHoldsBettingAndTheOffSwitchSetMeanwhileIsObeyed) {
  Port9222Lock port_lock;
  std::unique_ptr<SimProcess> sim_run;
  std::unique_ptr<OperatorProcess> op_run;
  start_simulated_run({}, sim_run, op_run);
  SimProcess& sim = *sim_run;
  OperatorProcess& op = *op_run;
  ASSERT_TRUE(SimProcess::wait_until([&] { return op.count("    armed P0@") >= 1; }, 120)) << op.output();

  const auto failing_from = std::chrono::steady_clock::now();
  sim.post("/control/fail", {{"path", "/api/v1/operator/state"}, {"status", 503}, {"count", 100000}});
  ASSERT_TRUE(op.wait_for_output("cloud inacessível há ", 40)) << op.output();
  EXPECT_GE(std::chrono::steady_clock::now() - failing_from, std::chrono::seconds(15));
  const size_t held_at = bets(sim);
  const long long held_round = round_id(sim);
  sim.post("/control/state", {{"enabled", false}});  // the dashboard's off switch, unseen
  std::this_thread::sleep_until(failing_from + std::chrono::seconds(20));
  ASSERT_TRUE(SimProcess::wait_until([&] { return round_id(sim) >= held_round + 2; }, 60)) << op.output();
  EXPECT_EQ(bets(sim), held_at) << op.output();
  // One line per crash held, not one per poll.
  EXPECT_LE(op.count("cloud inacessível há "), static_cast<size_t>(round_id(sim) - held_round + 1));

  sim.post("/control/fail/clear");
  ASSERT_TRUE(op.wait_for_output("[poll] cloud acessível de novo → retoma", 20)) << op.output();
  const long long back_round = round_id(sim);
  ASSERT_TRUE(SimProcess::wait_until([&] { return round_id(sim) >= back_round + 3; }, 60)) << op.output();
  EXPECT_EQ(bets(sim), held_at) << op.output();  // switched off: nothing placed after the recovery
  EXPECT_TRUE(op.running());
}

}  // namespace
}  // namespace quorvane::test
