// The game opened after the operator: the operator launches the browser itself on the house
// page, the game frame appears only later, and later still the game's renderer crashes and
// the player reloads the house page. The operator must find the game each time and bet.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chromium.h"
#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

Json bets(SimProcess& sim) { return sim.ledger()["bets"]; }

long long last_round(SimProcess& sim) { return sim.round()["round_id"].get<long long>(); }

// A game frame other than the one with `old_id`; null when none appeared in time.
Json wait_for_new_game_frame(const std::string& old_id, double seconds) {
  return wait_for_target(
      [&](const Json& t) {
        return t.value("type", "") == "iframe" &&
               t.value("url", "").find("spribegaming") != std::string::npos && t.value("id", "") != old_id;
      },
      seconds);
}

// Waits for `pairs` more pairs than the house has now, the last of them whole.
bool wait_for_pairs(SimProcess& sim, size_t pairs, double seconds) {
  const size_t before = bets(sim).size();
  return SimProcess::wait_until(
      [&] {
        Json b = bets(sim);
        return b.size() >= before + 2 * pairs && b[b.size() - 1]["round_id"] == b[b.size() - 2]["round_id"];
      },
      seconds);
}

TEST(LateGame, FindsTheGameOpenedLaterAndAgainAfterItsRendererCrashed) {
  Port9222Lock port_lock;
  SimulatedRun setup;
  setup.seed = 1;
  setup.house_query = "?game_after_ms=10000";
  setup.operator_opens_browser = true;
  std::unique_ptr<SimProcess> sim_run;
  std::unique_ptr<OperatorProcess> op_run;
  start_simulated_run(setup, sim_run, op_run);
  SimProcess& sim = *sim_run;
  OperatorProcess& op = *op_run;
  sim.post("/control/state", Json{{"jitter_min_ms", 0}, {"jitter_max_ms", 0}});
  EXPECT_TRUE(op.wait_for_output("  Abrindo Brave com CDP 9222...", 1)) << op.output();

  // No game yet: the operator waits for it, one line per crash, and bets nothing.
  ASSERT_TRUE(op.wait_for_output("aguardando o jogo:", 20)) << op.output();
  // Long enough for a placement on the house page to have answered, had the crash gone on.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(bets(sim).size(), 0u);
  EXPECT_EQ(op.count("painéis nao encontrados"), 0u) << op.output();
  // Attached to the house page meanwhile: no click lands on it.
  EXPECT_EQ(op.count("auto-gesture enviado"), 0u) << op.output();

  // The frame appears; the first pair is placed on the crash after that.
  Json frame = wait_for_target_url("spribegaming", 20.0, "iframe");
  ASSERT_FALSE(frame.is_null());
  const long long appeared_in = last_round(sim);
  ASSERT_TRUE(SimProcess::wait_until([&] { return bets(sim).size() >= 2; }, 30.0)) << op.output();
  Json first = bets(sim);
  EXPECT_LE(first[0]["round_id"].get<long long>(), appeared_in + 1) << first;
  EXPECT_EQ(first[0]["round_id"], first[1]["round_id"]) << first;
  EXPECT_TRUE(op.wait_for_output("  alvo: iframe", 5)) << op.output();

  // The game's renderer crashes. The calls on it stop answering; then the player reloads the
  // house page (its address no longer delays the game) and a new game frame appears.
  const std::string old_frame_id = frame["id"].get<std::string>();
  try {
    target_call(frame, "Page.crash");
  } catch (const std::exception&) {
    // The crashed target answers nothing; the crash has happened all the same.
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Json house = wait_for_target([](const Json& t) {
    return t.value("type", "") == "page" && t.value("url", "").find("/house/VOREDA") != std::string::npos;
  });
  ASSERT_FALSE(house.is_null());
  target_call(house, "Page.navigate", Json{{"url", sim.house_url("VOREDA")}});
  ASSERT_FALSE(wait_for_new_game_frame(old_frame_id, 20.0).is_null());
  ASSERT_TRUE(wait_for_pairs(sim, 1, 40.0)) << op.output();
  // And it keeps betting round after round there.
  const size_t resumed = bets(sim).size();
  ASSERT_TRUE(SimProcess::wait_until([&] { return bets(sim).size() >= resumed + 2; }, 20.0)) << op.output();
  EXPECT_TRUE(op.running());
}

// The game's renderer crashes and nobody touches the browser: the operator reloads the
// house page itself, once, attaches to the new game frame and bets there. The renderer dies
// either between two crashes, or while the operator's request waits on the page (a page stall
// holds it): then the connection is lost and the new one falls back to the house page, the
// blank game frame offering no address, and the dead frame must still be told apart.
TEST(LateGame, CrashedGameIsReloadedWithoutTheUser) {
  for (const bool under_request : {false, true}) {
    SCOPED_TRACE(under_request ? "under a request" : "between two crashes");
    Port9222Lock port_lock;
    SimulatedRun setup;
    setup.seed = 2;
    std::unique_ptr<SimProcess> sim_run;
    std::unique_ptr<OperatorProcess> op_run;
    start_simulated_run(setup, sim_run, op_run);
    SimProcess& sim = *sim_run;
    OperatorProcess& op = *op_run;
    sim.post("/control/state", Json{{"jitter_min_ms", 0}, {"jitter_max_ms", 0}});
    ASSERT_TRUE(SimProcess::wait_until([&] { return bets(sim).size() >= 2; }, 60.0)) << op.output();

    Json frame = wait_for_target_url("spribegaming", 5.0, "iframe");
    ASSERT_FALSE(frame.is_null());
    const std::string old_frame_id = frame["id"].get<std::string>();
    if (under_request) {
      sim.page(Json{{"stall_ms", 8000}});
      const long long round = sim.round()["round_id"].get<long long>();
      ASSERT_TRUE(
          SimProcess::wait_until([&] { return sim.round()["round_id"].get<long long>() > round; }, 30.0));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the crash's page work has begun
    }
    try {
      target_call(frame, "Page.crash");
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(op.wait_for_output("recarregando a página da casa", 60)) << op.output();
    ASSERT_FALSE(wait_for_new_game_frame(old_frame_id, 30.0).is_null()) << op.output();
    ASSERT_TRUE(wait_for_pairs(sim, 2, 60.0)) << op.output();
    if (!under_request) EXPECT_EQ(op.count("recarregando a página da casa"), 1u) << op.output();
    EXPECT_TRUE(op.running());
  }
}

}  // namespace
}  // namespace quorvane::test
