// Page control where a real game is harder than a kind one: amounts of R$ 1.000,00 and more,
// a form that redraws its button in a later task, a crash event that arrives before the page
// has redrawn, and a page thread that stalls past the reply deadline. Real headless Chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "brave_controller.h"
#include "game_frame_suite.h"
#include "number_text.h"
#include "page_scripts.h"
#include "sim_browser.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

Port9222Lock port_lock;

class PageControl : public GameFrameSuite {
 protected:
  void TearDown() override {
    game_->sim().post("/control/game/config", Json{{"growth", 0.00006},
                                                   {"page_lag_ms", 0},
                                                   {"crash_event_delay_ms", 150},
                                                   {"start_balance", 1000.0}});
  }
};

TEST_F(PageControl, PageScriptsAndHostReadNumbersAlike) {
  struct Case {
    std::string text;
    Json value;  // null: no number
  };
  const std::vector<Case> cases = {
      {"Apostar 1.000,00 BRL", 1000.0},
      {"Sacar 1.234,50 BRL", 1234.5},
      {"12,00", 12.0},
      {"4.00x", 4.0},
      {"2,35 x", 2.35},
      {"R$ 1.234.567,89", 1234567.89},
      {"1,234.50", 1234.5},
      {"Apostar 3,01 BRL", 3.01},
      {"3.", 3.0},
      {"Aguarde", nullptr},
      {"", nullptr},
      {"1.2.3", nullptr},
      {"12.34.567,00", nullptr},
      {"0,5", 0.5},
      {"Sacar 999,99 BRL", 999.99},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    const Json page =
        game_->eval(std::string(js::number_text) + "\n__qvoReadNumber(" + to_json_text(tc.text) + ")");
    const auto host = parse_amount_text(tc.text);
    if (tc.value.is_null()) {
      EXPECT_TRUE(page.is_null()) << page;
      EXPECT_FALSE(host.has_value()) << *host;
    } else {
      ASSERT_TRUE(page.is_number()) << page;
      ASSERT_TRUE(host.has_value());
      EXPECT_EQ(amount_cents(page.get<double>()), amount_cents(tc.value.get<double>()));
      EXPECT_EQ(amount_cents(*host), amount_cents(tc.value.get<double>()));
    }
  }
  EXPECT_EQ(game_->eval(std::string(js::number_text) + "\n__qvoReadMultiplier('Sacar 1.500,00 BRL')"),
            Json());
  EXPECT_EQ(game_->eval(std::string(js::number_text) + "\n__qvoReadMultiplier('Sacar 2,35x')"), 2.35);
}

TEST_F(PageControl, StakeOneCentOffPassesInWholeCents) {
  // 1.01 against 1.00 differs by 0.010000000000000009 in floating point.
  game_->page(Json{{"panel", 0}, {"shown_stake", 1.01}},
              "document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Apostar 1,01 BRL'");
  Json r = controller_->set_panel_record(0, 1.0, 2.0, 0, 0);
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_FALSE(r.contains("method")) << r;
}

TEST_F(PageControl, PairOfAThousandAndMoreIsPlacedAndCashed) {
  auto& sim = game_->sim();
  sim.post("/control/game/config", Json{{"start_balance", 5000.0}, {"growth", 0.0004}});
  sim.post("/control/game/reset_ledger");
  Json r0 = controller_->set_panel_record(0, 1000.0, 1.3, 0, 0);
  Json r1 = controller_->set_panel_record(1, 1234.5, 1.6, 0, 0);
  ASSERT_EQ(r0["ok"], true) << r0;
  ASSERT_EQ(r1["ok"], true) << r1;
  EXPECT_FALSE(r0.contains("method")) << "placed by the page script";
  ASSERT_TRUE(SimProcess::wait_until([] { return bets().size() == 2; }, 10.0)) << bets();
  ASSERT_TRUE(
      game_->wait_true("document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Cancelar'"));
  controller_->arm_cashout_record(0, 1.3, 1000.0);
  controller_->arm_cashout_record(1, 1.6, 1234.5);
  // Both watchers have had their first look at the betting phase's buttons.
  ASSERT_TRUE(SimProcess::wait_until(
      [] {
        return controller_->peek_cashout_record(0)["debug"]["phase"] == "live" &&
               controller_->peek_cashout_record(1)["debug"]["phase"] == "live";
      },
      5.0));
  sim.post("/control/game/next_crash", Json{{"value", 5.0}});
  sim.post("/control/game/next_phase");
  ASSERT_TRUE(SimProcess::wait_until(
      [] {
        Json b = bets();
        return b.size() == 2 && b[0]["status"] == "cashed" && b[1]["status"] == "cashed";
      },
      15.0))
      << bets() << "\n"
      << controller_->peek_cashout_record(0) << "\n"
      << controller_->peek_cashout_record(1);
  // The two clicks race to the house: take each bet by its panel.
  for (const auto& bet : bets()) {
    const bool p0 = bet["panel"] == 0;
    EXPECT_EQ(bet["stake"], p0 ? 1000.0 : 1234.5) << bet;
    EXPECT_GE(bet["cashout_mult"].get<double>(), p0 ? 1.27 : 1.57) << bet;
  }
  Json taken = controller_->check_armed(0);
  EXPECT_EQ(taken["clicked"], true) << taken;
  sim.post("/control/game/next_phase");  // end the flight
}

// Forms the panel script still fills itself, without the typed fallback: a button that follows
// the form in a later task (its re-reads wait on a timer), and inputs that take a write only
// while they hold the real focus (the first write keeps the focus where it is; the retries
// move it, for the stake and the target).
TEST_F(PageControl, HarderFormsAreStillFilledByThePanelScript) {
  struct Case {
    const char* name;
    Json switches;
    int panel;
    double stake, target;
  };
  const std::vector<Case> cases = {
      {"button redrawn in a later task", Json{{"panel", 0}, {"late_redraw", true}}, 0, 3.0, 2.5},
      {"inputs that want the real focus", Json{{"panel", 1}, {"focused_only", true}}, 1, 4.0, 3.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game_->reset();
    game_->sim().page(c.switches);
    game_->wait_true("true");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Json r = controller_->set_panel_record(c.panel, c.stake, c.target, 0, 0);
    EXPECT_EQ(r["ok"], true) << r;
    EXPECT_FALSE(r.contains("method")) << "placed by the panel script, not the typed fallback: " << r;
    ASSERT_TRUE(SimProcess::wait_until([] { return bets().size() == 1; }, 10.0));
    EXPECT_EQ(bets()[0]["stake"], c.stake);
    EXPECT_EQ(bets()[0]["target"], c.target);
  }
}

TEST_F(PageControl, CrashEventBeforeTheRedrawStillPlacesThePair) {
  auto& sim = game_->sim();
  sim.post("/control/game/config",
           Json{{"page_lag_ms", 600}, {"crash_event_delay_ms", 0}, {"growth", 0.001}});
  // A bet rides this flight, so the page shows its cash-out button until it redraws.
  ASSERT_EQ(controller_->set_panel_record(0, 2.0, 50.0, 0, 0)["ok"], true);
  ASSERT_TRUE(SimProcess::wait_until([] { return bets().size() == 1; }, 10.0));
  sim.post("/control/game/next_crash", Json{{"value", 1.2}});
  sim.post("/control/game/next_phase");
  ASSERT_TRUE(
      game_->wait_true("/^Sacar/.test(document.querySelectorAll('button.btn.bet')[0].innerText.trim())"));
  ASSERT_TRUE(sim.wait_phase("crashed", 10.0));
  // As when the crash event arrives: the page still shows the finished round.
  EXPECT_TRUE(game_->eval("/^Sacar/.test(document.querySelectorAll('button.btn.bet')[0].innerText.trim())") ==
              true);
  Json r0 = controller_->set_panel_record(0, 2.0, 1.5, 0, 0);
  Json r1 = controller_->set_panel_record(1, 2.0, 3.0, 0, 0);
  EXPECT_EQ(r0["ok"], true) << r0;
  EXPECT_EQ(r1["ok"], true) << r1;
  ASSERT_TRUE(SimProcess::wait_until([] { return bets().size() == 3; }, 10.0)) << bets();
}

// The game's own list of recent crashes reads as the game drew it, newest first; a page
// without the list reads as none.
TEST_F(PageControl, RecentCrashesReadNewestFirst) {
  auto& sim = game_->sim();
  sim.post("/control/game/config", Json{{"growth", 0.01}});
  for (double v : {1.23, 12.5, 2.0}) {
    ASSERT_TRUE(sim.wait_phase("betting", 10.0));
    sim.post("/control/game/next_crash", Json{{"value", v}});
    sim.post("/control/game/next_phase");
    ASSERT_TRUE(sim.wait_phase("crashed", 10.0)) << v;
  }
  std::optional<std::vector<double>> read;
  ASSERT_TRUE(SimProcess::wait_until(
      [&] {
        read = controller_->read_recent_crashes();
        return read && !read->empty() && read->front() == 2.0;
      },
      10.0));
  ASSERT_GE(read->size(), 3u);
  EXPECT_EQ(std::vector<double>(read->begin(), read->begin() + 3), (std::vector<double>{2.0, 12.5, 1.23}));

  game_->eval("document.querySelector('.payouts-block').className = 'payouts-gone', true");
  EXPECT_FALSE(controller_->read_recent_crashes().has_value());
  game_->eval("document.querySelector('.payouts-gone').className = 'payouts-block', true");
}

TEST_F(PageControl, BetThatReallyWaitsIsStillSkipped) {
  game_->page(Json{{"panel", 0}, {"in_progress", "Cancelar"}},
              "document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Cancelar'");
  const auto t0 = std::chrono::steady_clock::now();
  Json r = controller_->set_panel_record(0, 2.0, 1.5, 0, 0);
  EXPECT_EQ(r, (Json{{"ok", false}, {"msg", "aposta ja em curso (Cancelar)"}, {"skipped", true}}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000))
      << "no wait for a waiting bet";
}

TEST_F(PageControl, ScriptsAfterTheGameReloadedBringTheirPiecesAgain) {
  ASSERT_EQ(controller_->set_panel_record(0, 2.0, 1.5, 0, 0)["ok"], true);
  ASSERT_TRUE(SimProcess::wait_until([] { return bets().size() == 1; }, 10.0));
  game_->sim().post("/control/game/reset_ledger");
  // The frame loads again on the same connection: what the scripts left on the page is gone.
  game_->sim().page(Json{{"reload", true}});
  ASSERT_TRUE(SimProcess::wait_until(
      [] {
        try {
          return game_->eval(
                     "!window.__qvoLibKey && document.querySelectorAll('button.btn.bet').length === 2") ==
                 true;
        } catch (const std::exception&) {
          return false;
        }
      },
      20.0));
  Json r = controller_->set_panel_record(1, 3.0, 2.5, 0, 0);
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_FALSE(r.contains("method")) << "placed by the panel script: " << r;
  ASSERT_TRUE(SimProcess::wait_until([] { return bets().size() == 1; }, 10.0)) << bets();
  EXPECT_EQ(bets()[0]["panel"], 1);
  EXPECT_EQ(bets()[0]["stake"], 3.0);
  EXPECT_EQ(game_->eval("typeof window.__qvoLibKey"), "string");
}

TEST_F(PageControl, PanelScriptSentAgainAfterAStalledPageActsOnce) {
  ConsoleCapture lines;
  ASSERT_EQ(controller_->set_panel_record(1, 2.0, 3.0, 0, 0)["ok"], true);
  ASSERT_TRUE(SimProcess::wait_until([] { return bets().size() == 1; }, 10.0));
  // The page thread runs a 6 s task: the reply misses its 5 s deadline, the controller
  // reconnects and sends the same script again, and the page then runs both copies.
  game_->sim().page(Json{{"stall_ms", 6000}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Json r = controller_->set_panel_record(0, 3.0, 2.5, 0, 0);
  EXPECT_TRUE(lines.contains("reconectando")) << lines.text();
  EXPECT_EQ(r["ok"], true) << r;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Json b = bets();
  ASSERT_EQ(b.size(), 2u) << b;
  EXPECT_EQ(b[1]["panel"], 0);
  EXPECT_EQ(b[1]["stake"], 3.0);
  EXPECT_EQ(b[1]["status"], "waiting") << "booked once and never cancelled";
}

TEST_F(PageControl, StallWhileThePanelScriptWaitsActsOnce) {
  // The panel script has started and waits for the finished round's cash-out to leave the
  // button when the page thread stalls past the reply deadline. The first copy goes on after
  // the stall, whatever became of its session, so the copy sent again must not act too: two
  // copies click twice, and the second click withdraws the bet the first one placed.
  game_->page(Json{{"panel", 0}, {"in_progress", "Sacar 4,50 BRL"}},
              "document.querySelectorAll('button.btn.bet')[0].innerText.indexOf('Sacar') === 0");
  ConsoleCapture lines;
  std::thread stall([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    game_->sim().page(Json{{"panel", 0}, {"in_progress", nullptr}, {"stall_ms", 6000}});
  });
  // Clicks spread over a second: two copies' clicks would not fall together.
  Json r = controller_->set_panel_record(0, 3.0, 2.5, 100, 1100);
  stall.join();
  EXPECT_TRUE(lines.contains("reconectando")) << lines.text();
  EXPECT_EQ(r["ok"], true) << r;
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  Json b = bets();
  ASSERT_EQ(b.size(), 1u) << b;
  EXPECT_EQ(b[0]["stake"], 3.0);
  EXPECT_EQ(b[0]["status"], "waiting") << "booked once and never withdrawn";
}

}  // namespace
}  // namespace quorvane::test
