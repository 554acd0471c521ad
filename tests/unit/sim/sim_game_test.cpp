// The simulated house's ledger rules, through the game's own HTTP API (what the page calls).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "sim_process.h"

namespace quorvane::test {
namespace {

struct Reply {
  int status = 0;
  Json body;
};

class SimGame : public ::testing::Test {
 protected:
  // The round clock stays stopped: phases move only when the test says so.
  SimGame() : sim_({"", true, 1, false}) {}

  Reply game(const std::string& call, const std::string& body) {
    httplib::Client c("127.0.0.1", sim_.port());
    auto res = c.Post(("/game/api/" + call).c_str(), body, "application/json");
    if (!res) throw std::runtime_error("no reply from /game/api/" + call);
    return Reply{res->status, Json::parse(res->body)};
  }
  Reply game(const std::string& call, const Json& body) { return game(call, to_json_text(body)); }

  // Starts the flight and waits until it shows `mult` (held there).
  void fly_to(double mult) {
    sim_.post("/control/game/hold", Json{{"at", mult}});
    sim_.post("/control/game/next_phase");
    ASSERT_TRUE(SimProcess::wait_until([&] { return sim_.round()["mult"].get<double>() >= mult; }, 10));
  }

  SimProcess sim_;
};

TEST_F(SimGame, BetsAreTakenBeforeTheFlightOnlyOncePerPanelAndCanBeCancelled) {
  ASSERT_EQ(sim_.round()["phase"], "betting");
  const int64_t round = sim_.round()["round_id"];

  Reply r = game("bet", Json{{"panel", 0}, {"stake", 3.0}, {"target", 1.5}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["bet"]["status"], "waiting");
  EXPECT_EQ(r.body["bet"]["round_id"], round);
  EXPECT_EQ(r.body["balance"], 997.0);
  EXPECT_EQ(game("bet", Json{{"panel", 0}, {"stake", 1.0}}).status, 409);  // one bet per panel and round

  ASSERT_EQ(game("bet", Json{{"panel", 1}, {"stake", 2.0}, {"target", 3.0}}).status, 200);
  ASSERT_EQ(game("cancel", Json{{"panel", 1}}).status, 200);
  EXPECT_EQ(game("cancel", Json{{"panel", 1}}).status, 409);
  EXPECT_EQ(sim_.ledger()["balance"], 997.0);

  // What the page draws for the panels.
  httplib::Client c("127.0.0.1", sim_.port());
  const Json view = Json::parse(c.Get("/game/api/state")->body);
  EXPECT_EQ(view["bets"][0]["status"], "waiting");
  EXPECT_TRUE(view["bets"][1].is_null());

  fly_to(1.2);
  EXPECT_EQ(sim_.ledger()["bets"][0]["status"], "running");
  // A bet placed in flight waits for the next round, as a real game's does, and can be withdrawn.
  r = game("bet", Json{{"panel", 1}, {"stake", 1.0}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["bet"]["round_id"], round + 1);
  EXPECT_EQ(game("cancel", Json{{"panel", 1}}).status, 200);
  // A house that closes the bets for the flight instead.
  sim_.post("/control/game/config", Json{{"queue_in_flight", false}});
  EXPECT_EQ(game("bet", Json{{"panel", 1}, {"stake", 1.0}}).status, 409);
  sim_.post("/control/game/config", Json{{"queue_in_flight", true}});
  EXPECT_EQ(game("cancel", Json{{"panel", 0}}).status, 409);  // running, not waiting

  sim_.post("/control/game/next_phase");  // crash
  const Json round_now = sim_.round();
  EXPECT_EQ(round_now["phase"], "crashed");
  EXPECT_EQ(round_now["round_id"], round + 1);
  // The pause after a crash already takes bets, for the next flight.
  r = game("bet", Json{{"panel", 1}, {"stake", 1.0}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["bet"]["round_id"], round + 1);
}

// A click made during the flight whose request reaches the house just after the crash is
// settled at the multiplier the button showed.
TEST_F(SimGame, CashoutClickedBeforeTheCrashArrivingJustAfterItIsHonoured) {
  ASSERT_EQ(game("bet", Json{{"panel", 0}, {"stake", 2.0}, {"target", 1.5}}).status, 200);
  const int64_t round = sim_.round()["round_id"];
  fly_to(2.0);
  sim_.post("/control/game/hold", Json{{"release", true}});
  sim_.post("/control/game/next_phase");  // crash
  Reply r = game("cashout", Json{{"panel", 0}, {"round_id", round}, {"mult", 1.5}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["bet"]["status"], "cashed");
  EXPECT_EQ(r.body["bet"]["payout"], 3.0);
  EXPECT_EQ(sim_.ledger()["net"], 1.0);
  sim_.post("/control/game/reset_ledger");
}

TEST_F(SimGame, CashoutPaysTheShownMultiplierOnlyDuringItsFlight) {
  ASSERT_EQ(game("bet", Json{{"panel", 0}, {"stake", 3.0}, {"target", 1.5}}).status, 200);
  ASSERT_EQ(game("bet", Json{{"panel", 1}, {"stake", 2.0}, {"target", 3.0}}).status, 200);
  const int64_t round = sim_.round()["round_id"];
  EXPECT_EQ(game("cashout", Json{{"panel", 0}, {"round_id", round}, {"mult", 1.0}}).status,
            409);  // not flying
  fly_to(2.0);

  struct Case {
    const char* what;
    Json body;
    int status;
  };
  const Case refused[] = {
      {"above the current multiplier", Json{{"panel", 0}, {"round_id", round}, {"mult", 2.01}}, 409},
      {"another round", Json{{"panel", 0}, {"round_id", round - 1}, {"mult", 1.5}}, 409},
      {"below 1.00", Json{{"panel", 0}, {"round_id", round}, {"mult", 0.5}}, 409},
      {"no multiplier", Json{{"panel", 0}, {"round_id", round}}, 400},
      {"no such panel", Json{{"panel", 2}, {"round_id", round}, {"mult", 1.5}}, 400},
  };
  for (const auto& c : refused) EXPECT_EQ(game("cashout", c.body).status, c.status) << c.what;

  // A multiplier the page showed a moment ago, below the current one: paid at what was shown.
  Reply r = game("cashout", Json{{"panel", 0}, {"round_id", round}, {"mult", 1.53}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["bet"]["status"], "cashed");
  EXPECT_EQ(r.body["bet"]["cashout_mult"], 1.53);
  EXPECT_EQ(r.body["bet"]["payout"], 4.59);
  EXPECT_EQ(game("cashout", Json{{"panel", 0}, {"round_id", round}, {"mult", 1.6}}).status, 409);  // once

  sim_.post("/control/game/hold", Json{{"release", true}});
  sim_.post("/control/game/next_phase");  // crash: panel 1 loses
  const double crash = sim_.round()["last_crash"].get<double>();
  // Arriving after the crash: at or above the crash point it was never shown; and once the
  // grace for requests still in transit has passed, nothing is honoured.
  EXPECT_EQ(game("cashout", Json{{"panel", 1}, {"round_id", round}, {"mult", crash}}).status, 409);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(game("cashout", Json{{"panel", 1}, {"round_id", round}, {"mult", 1.1}}).status, 409);

  const Json ledger = sim_.ledger();
  ASSERT_EQ(ledger["bets"].size(), 2u);
  EXPECT_EQ(ledger["bets"][1]["status"], "lost");
  EXPECT_EQ(ledger["bets"][1]["payout"], 0.0);
  EXPECT_EQ(ledger["staked"], 5.0);
  EXPECT_EQ(ledger["paid"], 4.59);
  EXPECT_EQ(ledger["net"], -0.41);
  EXPECT_EQ(ledger["balance"], 999.59);

  const Json fresh = sim_.post("/control/game/reset_ledger");
  EXPECT_TRUE(fresh["bets"].empty());
  EXPECT_EQ(fresh["balance"], 1000.0);
}

TEST_F(SimGame, ARoundNeverEndsBelowAMultiplierThePageHasShown) {
  // Crash point 1.1, but held at 1.3: no crash while held, and the release ends the round at
  // the held multiplier, so every cashout taken up to it stays below the crash.
  sim_.post("/control/game/next_crash", Json{{"value", 1.1}});
  ASSERT_EQ(game("bet", Json{{"panel", 0}, {"stake", 1.0}}).status, 200);
  fly_to(1.3);
  EXPECT_EQ(sim_.round()["crash_point"], 1.1);
  EXPECT_EQ(game("cashout", Json{{"panel", 0}, {"mult", 1.3}}).status, 200);
  sim_.post("/control/game/hold", Json{{"release", true}});
  ASSERT_TRUE(sim_.wait_phase("crashed", 5));
  EXPECT_EQ(sim_.round()["last_crash"], 1.3);
}

TEST_F(SimGame, AnInstantCrashLosesEveryBet) {
  sim_.post("/control/game/next_crash", Json{{"values", {1.0}}});
  ASSERT_EQ(game("bet", Json{{"panel", 0}, {"stake", 1.0}}).status, 200);
  sim_.post("/control/game/next_phase");
  ASSERT_TRUE(sim_.wait_phase("crashed", 5));
  EXPECT_EQ(sim_.round()["last_crash"], 1.0);
  EXPECT_EQ(sim_.ledger()["bets"][0]["status"], "lost");
}

// The house keeps the bets out whatever page draws them. A page loaded after they were placed
// draws them too; a game with "reload_shows_bets" off draws idle panels there, while the bets
// still ride to the crash at the house.
TEST_F(SimGame, APageLoadedAfterTheBetsDrawsThemUnlessTheGameForgetsThem) {
  httplib::Client c("127.0.0.1", sim_.port());
  const auto drawn = [&](int64_t loaded_at) {
    return Json::parse(c.Get("/game/api/state?loaded=" + std::to_string(loaded_at))->body).at("bets");
  };
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count() -
                         1000;
  ASSERT_EQ(game("bet", Json{{"panel", 0}, {"stake", 2.0}, {"target", 1.5}}).status, 200);
  const int64_t after = sim_.ledger()["bets"][0]["placed_at"].get<int64_t>() + 1;
  EXPECT_EQ(drawn(after)[0]["status"], "waiting");

  sim_.page(Json{{"reload_shows_bets", false}});
  EXPECT_TRUE(drawn(after)[0].is_null()) << "a page loaded after the bet";
  EXPECT_EQ(drawn(before)[0]["status"], "waiting") << "the page that placed it";
  fly_to(1.2);
  EXPECT_TRUE(drawn(after)[0].is_null());
  EXPECT_EQ(drawn(before)[0]["status"], "running");
  EXPECT_EQ(sim_.ledger()["bets"][0]["status"], "running");

  sim_.page(Json{{"reset", true}});
  EXPECT_EQ(drawn(after)[0]["status"], "running");
  sim_.page(Json{{"reload_shows_bets", false}});
  sim_.post("/control/game/hold", Json{{"release", true}});
  sim_.post("/control/game/next_phase");  // crash: nobody cashed it out
  EXPECT_EQ(sim_.ledger()["bets"][0]["status"], "lost");
  EXPECT_EQ(sim_.ledger()["net"], -2.0);
  sim_.page(Json{{"reset", true}});
  sim_.post("/control/game/reset_ledger");
}

TEST_F(SimGame, BadRequestsGetAClearRefusal) {
  const struct {
    const char* call;
    std::string body;
    int status;
  } cases[] = {
      {"bet", "not json", 400},
      {"bet", "[]", 400},
      {"bet", R"({"panel": 0})", 400},
      {"bet", R"({"panel": "0", "stake": 1})", 400},
      {"bet", R"({"panel": 0, "stake": 0})", 400},
      {"bet", R"({"panel": 0, "stake": -5})", 400},
      {"bet", R"({"panel": 0, "stake": 5000})", 409},  // above the balance
      {"cancel", R"({})", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(game(c.call, c.body).status, c.status) << c.call << " " << c.body;
  EXPECT_THROW(sim_.post("/control/game/config", Json{{"growth", -1}}), std::runtime_error);
  EXPECT_THROW(sim_.post("/control/game/page", Json{{"panel", 0}, {"bogus", true}}), std::runtime_error);
  EXPECT_THROW(sim_.post("/control/game/hold", Json{{"at", "high"}}), std::runtime_error);
  EXPECT_TRUE(sim_.ledger()["bets"].empty());
  EXPECT_EQ(sim_.round()["phase"], "betting");  // still serving
}

}  // namespace
}  // namespace quorvane::test
