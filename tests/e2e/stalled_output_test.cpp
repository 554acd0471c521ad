// The operator's standard output goes into a pipe whose reader stops reading (a terminal on
// hold, a reader that hung). Betting goes on: the pair placed after the stall has both
// watchers armed (each bet is cashed in a round that reaches both targets), and the
// heartbeats keep reaching the cloud.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

TEST(StalledOutput, BettingAndHeartbeatsGoOnWhileNobodyReadsTheOutput) {
  Port9222Lock port_lock;
  TempDir dir;
  // Every round flies past both targets (1.5× and 3×): an armed watcher always cashes.
  std::string crashes;
  for (int i = 0; i < 400; ++i) crashes += "5.00\n";
  write_file(dir.file("crashes.txt"), crashes);
  SimulatedRun setup;
  setup.crashes_file = dir.file("crashes.txt");
  setup.piped_output = true;
  std::unique_ptr<SimProcess> sim_run;
  std::unique_ptr<OperatorProcess> op_run;
  start_simulated_run(setup, sim_run, op_run);
  SimProcess& sim = *sim_run;
  OperatorProcess& op = *op_run;
  ASSERT_TRUE(op.wait_for_output("    armed P0@", 120)) << op.output();

  op.stall_output();
  const size_t placed_before = sim.ledger()["bets"].size();
  const size_t heartbeats_before = sim.get("/control/heartbeats").size();
  // Two more pairs placed and settled after the stall, every bet of them cashed.
  Json after;
  const bool settled = SimProcess::wait_until(
      [&] {
        const Json bets = sim.ledger()["bets"];
        after = Json::array();
        for (size_t i = placed_before; i < bets.size(); ++i) after.push_back(bets[i]);
        size_t done = 0;
        for (const auto& b : after)
          if (b["status"] == "cashed" || b["status"] == "lost") ++done;
        // ... and the heartbeats went on meanwhile.
        return done >= 4 && done == after.size() &&
               sim.get("/control/heartbeats").size() >= heartbeats_before + 3;
      },
      120);
  op.resume_output();
  ASSERT_TRUE(settled) << after.dump(1) << "\n" << op.output();
  for (const auto& b : after) EXPECT_EQ(b["status"], "cashed") << b;
  EXPECT_GE(sim.get("/control/heartbeats").size(), heartbeats_before + 3);
  EXPECT_TRUE(op.running());
}

}  // namespace
}  // namespace quorvane::test
