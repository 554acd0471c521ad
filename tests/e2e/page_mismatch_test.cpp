// The game's markup changes under a running operator (a site update gives the bet buttons other
// classes): the placements find no bet button, and from the third the operator holds with one
// warning and one notification, one short gate line per round, and books nothing. Once the
// markup is back it bets again by itself, and its books equal the house's to the cent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

constexpr const char* WARNING = "⚠️ a página do jogo não corresponde ao esperado (";
constexpr const char* HELD = "página do jogo não corresponde (";
constexpr const char* BACK = "✅ a página do jogo voltou a corresponder ao esperado → volta a apostar";

TEST(PageMismatch, ChangedMarkupHoldsAndTheRestoredOneBetsAgain) {
  Port9222Lock port_lock;
  TempDir dir;
  const std::string notify = dir.file("notify");
  write_file(notify, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/calls\"\n");
  ::chmod(notify.c_str(), 0700);

  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<OperatorProcess> op;
  SimulatedRun setup;
  setup.operator_args = {"--notify", notify};
  start_simulated_run(setup, sim, op);
  ASSERT_TRUE(op->wait_for_output("    armed P0@", 240)) << op->output();

  // With a red z-gap no new pair goes out; once a crash has been held the last pair is settled.
  sim->post("/control/zgap", Json{{"color", "red"}});
  ASSERT_TRUE(op->wait_for_output("z-gap=red → não aposta", 120)) << op->output();
  const size_t bets_before = sim->ledger().at("bets").size();
  const size_t failed_before = op->count("bet NÃO marcado como pending");
  sim->post("/control/game/page", Json{{"bet_class", "qv-bet-button"}});
  sim->post("/control/zgap", Json{{"color", "green"}});

  ASSERT_TRUE(op->wait_for_output(WARNING, 240)) << op->output();
  const long long round_held = sim->round().at("round_id").get<long long>();
  ASSERT_TRUE(SimProcess::wait_until([&] { return op->count(HELD) >= 3; }, 240)) << op->output();
  const long long rounds = sim->round().at("round_id").get<long long>() - round_held;
  EXPECT_EQ(sim->ledger().at("bets").size(), bets_before) << "no bet reached the house";
  EXPECT_EQ(op->count(WARNING), 1u) << op->output();
  EXPECT_EQ(op->count("bet NÃO marcado como pending") - failed_before, 3u)
      << "the three placements that found no button: " << op->output();
  EXPECT_LE(static_cast<long long>(op->count(HELD)), rounds + 1) << "at most one gate line a round";

  sim->post("/control/game/page", Json{{"bet_class", nullptr}});
  ASSERT_TRUE(op->wait_for_output(BACK, 120)) << op->output();
  const size_t armed = op->count("    armed P0@");
  ASSERT_TRUE(SimProcess::wait_until([&] { return op->count("    armed P0@") >= armed + 2; }, 240))
      << op->output();

  // One notification for the mismatch, the words of the warning.
  ASSERT_TRUE(SimProcess::wait_until([&] { return !read_file(dir.file("calls")).empty(); }, 10));
  const std::string calls = read_file(dir.file("calls"));
  EXPECT_EQ(calls.rfind("A página do jogo mudou: ⚠️ a página do jogo não corresponde ao esperado (", 0), 0u)
      << calls;
  EXPECT_EQ(calls.find('\n'), calls.size() - 1) << calls;

  // Books: held back with a red z-gap, the last heartbeat's P&L equals the house's net.
  sim->post("/control/zgap", Json{{"color", "red"}});
  const size_t reds = op->count("z-gap=red → não aposta");
  ASSERT_TRUE(SimProcess::wait_until([&] { return op->count("z-gap=red → não aposta") > reds + 1; }, 120));
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // a heartbeat after it
  const Json hbs = sim->get("/control/heartbeats");
  ASSERT_FALSE(hbs.empty());
  EXPECT_NEAR(hbs.back().at("daily_pnl_brl").get<double>(), sim->ledger().at("net").get<double>(), 0.005)
      << op->output();
  EXPECT_EQ(op->interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace quorvane::test
