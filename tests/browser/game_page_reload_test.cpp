// The simulated game in a real headless Chromium, reloaded with a pair out. The house keeps the
// bets: the page loaded anew shows the queued bet with "Cancelar" and the flying one with its
// cash-out, and a click there is paid. A game with "reload_shows_bets" off draws idle panels for
// them instead, while they ride to the crash at the house.
#include <gtest/gtest.h>

#include "sim_browser.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

Port9222Lock port_lock;

class GamePageReload : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    SimProcess::Options o;
    o.game = false;
    game_ = new SimBrowser(o);
  }
  static void TearDownTestSuite() {
    delete game_;
    game_ = nullptr;
  }
  void SetUp() override { game_->reset(); }
  void TearDown() override { game_->sim().page(Json{{"reset", true}}); }

  bool shows_bets() const { return GetParam(); }
  SimProcess& sim() { return game_->sim(); }

  // Reloads the frame and waits until the new page draws its panels.
  void reload() {
    game_->eval("window.__beforeReload = true");
    sim().page(Json{{"reload", true}});
    ASSERT_TRUE(SimProcess::wait_until(
        [&] {
          try {
            return game_->eval(
                       "!window.__beforeReload && document.querySelectorAll('button.btn.bet').length === 2 "
                       "&& !!document.querySelector('.balance') && "
                       "document.querySelector('.balance').textContent !== 'R$ --'") == true;
          } catch (const std::exception&) {
            return false;
          }
        },
        20.0));
  }

  // The text of panel `p`'s bet button, once it has settled on one starting with `prefix`.
  bool button_shows(int p, const std::string& prefix) {
    return game_->wait_true("document.querySelectorAll('button.btn.bet')[" + std::to_string(p) +
                                "].innerText.trim().startsWith(" + to_json_text(prefix) + ")",
                            5.0);
  }

  static inline SimBrowser* game_ = nullptr;
};

TEST_P(GamePageReload, ThePageLoadedAnewShowsTheBetsStillOutUnlessTheGameForgetsThem) {
  if (!shows_bets()) sim().page(Json{{"reload_shows_bets", false}});
  ASSERT_EQ(sim().post("/game/api/bet", Json{{"panel", 0}, {"stake", 2.0}, {"target", 1.5}})["ok"], true);
  ASSERT_EQ(sim().post("/game/api/bet", Json{{"panel", 1}, {"stake", 2.0}, {"target", 3.0}})["ok"], true);

  // Reloaded while the pair waits for the flight.
  reload();
  EXPECT_TRUE(button_shows(0, shows_bets() ? "Cancelar" : "Apostar"));
  EXPECT_TRUE(button_shows(1, shows_bets() ? "Cancelar" : "Apostar"));
  EXPECT_EQ(game_->eval("document.querySelector('.balance').textContent"), "R$ 996,00")
      << "the balance is shown";

  // Reloaded again during the flight.
  sim().post("/control/game/hold", Json{{"at", 1.4}});
  sim().post("/control/game/next_phase");
  ASSERT_TRUE(SimProcess::wait_until([&] { return sim().round()["mult"].get<double>() >= 1.4; }, 10));
  reload();
  EXPECT_TRUE(button_shows(0, shows_bets() ? "Sacar 2,80 BRL" : "Apostar"));
  EXPECT_TRUE(button_shows(1, shows_bets() ? "Sacar 2,80 BRL" : "Apostar"));
  if (shows_bets()) {
    game_->eval("document.querySelectorAll('button.btn.bet')[0].click(), true");
    ASSERT_TRUE(SimProcess::wait_until([&] { return sim().ledger()["bets"][0]["status"] == "cashed"; }, 5.0));
    EXPECT_EQ(sim().ledger()["bets"][0]["payout"], 2.8);
  }
  sim().post("/control/game/hold", Json{{"release", true}});
  sim().post("/control/game/next_phase");  // crash
  const Json ledger = sim().ledger();
  EXPECT_EQ(ledger["bets"][0]["status"], shows_bets() ? "cashed" : "lost") << ledger;
  EXPECT_EQ(ledger["bets"][1]["status"], "lost") << "nobody cashed it out: " << ledger;
  EXPECT_EQ(ledger["net"], shows_bets() ? -1.2 : -4.0);
}

INSTANTIATE_TEST_SUITE_P(Game, GamePageReload, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ShowsBets" : "ForgetsBets"; });

}  // namespace
}  // namespace quorvane::test
