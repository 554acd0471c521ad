// The in-page cashout watcher against the simulated game in real headless Chromium, and one
// short scripted round from programming both panels to the house's ledger.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "brave_controller.h"
#include "cashout_rule.h"
#include "game_frame_suite.h"
#include "page_results.h"
#include "page_scripts.h"
#include "sim_browser.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

Port9222Lock port_lock;

std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

class CashoutWatcher : public VariantFrameSuite {
 protected:
  // The panel's button shows `text` (a test switch of the page; clicks on it do nothing).
  static void show(int panel, const std::string& text) {
    game_->page(Json{{"panel", panel}, {"in_progress", text}},
                "document.querySelectorAll('.buttons-block > button')[" + std::to_string(panel) +
                    "].innerText.trim() === " + to_json_text(text));
  }
  // Waits until the watcher has read `text` and then ticked `more` times.
  static Json seen(int panel, const std::string& text, int more = 3) {
    Json dbg;
    bool ok = SimProcess::wait_until(
        [&] {
          dbg = controller_->peek_cashout_record(panel)["debug"];
          return dbg.is_object() && dbg["last_text"] == text;
        },
        10.0);
    EXPECT_TRUE(ok) << "the watcher never read " << text << ": " << dbg;
    const long long ticks = dbg["ticks"].get<long long>();
    SimProcess::wait_until(
        [&] {
          dbg = controller_->peek_cashout_record(panel)["debug"];
          return dbg["ticks"].get<long long>() >= ticks + more;
        },
        10.0);
    return dbg;
  }
  // Waits for the watcher's cash-out click, then shows the bet button back as the game does
  // once it has booked the cash-out, and gives the watcher's result.
  static Json taken(int panel, const std::string& after = "Apostar 1,00 BRL") {
    EXPECT_TRUE(SimProcess::wait_until(
        [&] { return controller_->peek_cashout_record(panel)["debug"].value("clicks", 0) > 0; }, 10.0))
        << "no cash-out click";
    show(panel, after);
    return result_of(panel);
  }
  static Json result_of(int panel, double seconds = 10.0) {
    Json r;
    SimProcess::wait_until(
        [&] {
          r = controller_->peek_cashout_record(panel)["result"];
          return !r.is_null();
        },
        seconds);
    return r;
  }
};

TEST_P(CashoutWatcher, ArmingAnswersAtOnceWithTheRoundedValues) {
  EXPECT_EQ(controller_->arm_cashout_record(1, 1.505, 2.00004),
            (Json{{"armed", true}, {"panel", 1}, {"target", 1.5}, {"stake", 2}}));
  Json dbg = controller_->peek_cashout_record(1)["debug"];
  EXPECT_EQ(keys(dbg), (std::vector<std::string>{"first_text", "last_text", "last_val", "last_mult", "ticks",
                                                 "phase", "target", "stake", "bet", "took_off_at",
                                                 "flight_mult", "accepted", "refusal", "clicks"}));
}

TEST_P(CashoutWatcher, WatcherThatFailsToArmDoesNotKeepTheOtherFromArming) {
  // Panel 0's watcher throws as it starts (its page global cannot be read).
  game_->eval(
      "Object.defineProperty(window, '__sb_armT_0', {configurable: true, get: function () { throw new "
      "Error('broken'); }}), true");
  const std::vector<Json> armed = controller_->arm_cashouts_records({{0, 1.5, 2.0}, {1, 3.0, 3.0}});
  game_->eval("delete window.__sb_armT_0, true");
  ASSERT_EQ(armed.size(), 2u);
  EXPECT_EQ(armed[0], (Json{{"ok", false}, {"msg", "js_exception: broken"}}));
  EXPECT_EQ(armed[1], (Json{{"armed", true}, {"panel", 1}, {"target", 3.0}, {"stake", 3.0}}));
  EXPECT_EQ(controller_->peek_cashout_record(1)["debug"]["target"], 3.0) << "panel 1 is watched";
}

TEST_P(CashoutWatcher, FirstLookAtTheButtonDecidesThePhase) {
  struct Case {
    std::string shown;  // empty: the idle bet button
    std::string phase;
  };
  for (const Case& tc :
       std::vector<Case>{{"", "live"}, {"Cancelar", "live"}, {"Sacar 4,50 BRL", "wait_reset"}}) {
    SCOPED_TRACE(tc.shown);
    game_->reset();
    if (!tc.shown.empty()) show(0, tc.shown);
    controller_->arm_cashout_record(0, 1.5, 3.0);
    Json dbg = seen(0, tc.shown.empty() ? "Apostar 1,00 BRL" : tc.shown);
    EXPECT_EQ(dbg["phase"], tc.phase);
    EXPECT_TRUE(controller_->peek_cashout_record(0)["result"].is_null());
  }
}

TEST_P(CashoutWatcher, ArmedOverThePreviousRoundsCashoutWaitsForTheButtonToReset) {
  show(0, "Sacar 4,50 BRL");
  controller_->arm_cashout_record(0, 1.5, 3.0);
  // 4,50 for a stake of 3 is 1.5, the target: but it belongs to the previous round.
  Json dbg = seen(0, "Sacar 4,50 BRL", 5);
  EXPECT_EQ(dbg["phase"], "wait_reset");
  EXPECT_TRUE(controller_->peek_cashout_record(0)["result"].is_null());

  show(0, "Cancelar");
  EXPECT_EQ(seen(0, "Cancelar", 1)["phase"], "live");
  show(0, "Sacar 4,50 BRL");
  Json r = taken(0);
  EXPECT_EQ(r["clicked"], true) << r;
  EXPECT_EQ(r["mult"], 1.5);
}

// The player's own bet of R$5,00 flying at 1.00x reads 2.5 to a watcher of a R$2,00 bet: above
// its target. Only the flight of the watcher's own bet is ever cashed out.
TEST_P(CashoutWatcher, NeverCashesOutABetThatIsNotItsOwn) {
  const std::string players = "Sacar 5,00 BRL";
  struct Case {
    std::string name;
    std::string click;                // this pair's bet click, as the page left it
    std::vector<std::string> before;  // what the panel showed before the player's bet flew
    bool gone;                        // the watcher has gone by then
  };
  const std::vector<Case> cases = {
      {"its own bet flew and lost", "fired", {"Cancelar", "Sacar 2,20 BRL", "Apostar 2,00 BRL"}, true},
      {"its own bet was queued and withdrawn", "fired", {"Cancelar", "Apostar 2,00 BRL"}, true},
      {"its click was skipped", "skipped", {"Cancelar"}, false},
      {"its click was called off", "cancelled", {"Cancelar"}, false},
      {"its click has not gone yet", "scheduled", {"Cancelar"}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    game_->reset();
    game_->eval("window.__qvoBetClicks = {0: {state: '" + tc.click + "', cancel: function () {}}}, true");
    controller_->arm_cashout_record(0, 1.5, 2.0);
    seen(0, "Apostar 1,00 BRL", 1);
    for (const auto& text : tc.before) {
      show(0, text);
      seen(0, text, 1);
    }
    EXPECT_EQ(controller_->peek_cashout_record(0)["armed"], !tc.gone);
    show(0, "Cancelar");
    show(0, players);
    if (!tc.gone) seen(0, players, 5);
    const Json peek = controller_->peek_cashout_record(0);
    EXPECT_EQ(peek["debug"]["clicks"], 0) << peek;
    EXPECT_TRUE(peek["result"].is_null()) << peek;
  }
}

TEST_P(CashoutWatcher, ClicksWhenTheMultiplierReachesTheTarget) {
  struct Case {
    std::string name;
    double stake, target;
    std::vector<std::string> no_click;  // texts shown first, none of which may lead to a click
    std::string text;                   // the text that leads to the click
    double mult;
    Json mode, last_val;
  };
  const std::vector<Case> cases = {
      {"amount over stake", 3.0, 1.5, {"Sacar 4,38 BRL"}, "Sacar 4,50 BRL", 1.5, "brl/stake", 4.5},
      {"target less 0.03", 3.0, 1.5, {}, "Sacar 4,41 BRL", 1.47, "brl/stake", 4.41},
      {"multiplier written with x",
       3.0,
       3.5,
       {"Sacar 12,00 BRL 3.40x"},
       "Sacar 12,00 BRL 4.00x",
       4.0,
       "mult-direct",
       nullptr},
      {"stake 0 needs the x",
       0.0,
       1.5,
       {"Sacar 4,50 BRL", "Sacar sem valor"},
       "Sacar 2,00x",
       2.0,
       "mult-direct",
       nullptr},
      {"floor 1.05, target 1.05",
       1.0,
       1.05,
       {"Sacar 1,02 BRL", "Sacar 1,04 BRL"},
       "Sacar 1,05 BRL",
       1.05,
       "brl/stake",
       1.05},
      {"floor 1.05, target 1.06", 1.0, 1.06, {"Sacar 1,04 BRL"}, "Sacar 1,05 BRL", 1.05, "brl/stake", 1.05},
      // 2.04 less 0.03 in binary lies a hair above 2.01: only the rounded rule clicks at 2.01.
      {"target 2.04 at 2.01", 1.0, 2.04, {"Sacar 2,00 BRL"}, "Sacar 2,01 BRL", 2.01, "brl/stake", 2.01},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    game_->reset();
    show(0, "Cancelar");
    controller_->arm_cashout_record(0, tc.target, tc.stake);
    seen(0, "Cancelar", 1);
    for (const auto& text : tc.no_click) {
      show(0, text);
      Json dbg = seen(0, text);
      EXPECT_TRUE(controller_->peek_cashout_record(0)["result"].is_null())
          << "clicked at " << text << ": " << dbg;
    }
    show(0, tc.text);
    Json r = taken(0);
    ASSERT_TRUE(r.is_object()) << "no click at " << tc.text;
    EXPECT_EQ(keys(r),
              (std::vector<std::string>{"clicked", "mult", "target", "debug", "txt", "clicks", "left"}));
    EXPECT_EQ(r["clicked"], true);
    EXPECT_EQ(r["left"]["mult"], tc.mult) << "the button left the cash-out right after the click";
    EXPECT_NEAR(r["mult"].get<double>(), tc.mult, 1e-9);
    EXPECT_EQ(r["target"], tc.target);
    EXPECT_EQ(r["txt"], tc.text);
    const Json& dbg = r["debug"];
    EXPECT_EQ(dbg["phase"], "live");
    EXPECT_EQ(dbg["mode"], tc.mode);
    EXPECT_EQ(dbg["last_val"], tc.last_val);
    EXPECT_EQ(dbg["first_text"], tc.no_click.empty() ? tc.text : tc.no_click[0]);
    EXPECT_EQ(controller_->peek_cashout_record(0)["armed"], false) << "the watcher stops after its click";
  }
}

// One rule in two languages: the multiplier the page's watcher clicks at for each target is the
// one the operator's rule (the backtest, a rehearsal, the settlement) says, and no lower one is due.
TEST_P(CashoutWatcher, PageClicksWhereTheOperatorsRuleSays) {
  const std::vector<double> targets = {1.0,  1.04, 1.05, 1.06, 1.08,  1.1, 1.5,  1.505, 1.77, 2.0,
                                       2.04, 2.1,  2.29, 3.33, 2.345, 4.1, 10.0, 12.37, 100.0};
  const Json page = BraveController::extract_result(
      controller_->eval_js(std::string(js::cashout_rule) + "\n" + to_json_text(Json(targets)) +
                           ".map(function (t) {\n"
                           "  var at = __qvoCashoutAt(t, " +
                           to_json_text(Json(CASHOUT_EARLY)) + ", " + to_json_text(Json(CASHOUT_FLOOR)) +
                           ");\n"
                           "  return {at: at, due: __qvoCashoutDue(at, at), below: "
                           "__qvoCashoutDue(Math.round(at * 100 - 1) / 100, at)};\n"
                           "})"));
  ASSERT_TRUE(page.is_array()) << page;
  ASSERT_EQ(page.size(), targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE("target " + plain_double(targets[i]));
    EXPECT_EQ(page[i]["at"].get<double>(), cashout_multiplier(targets[i]));
    EXPECT_EQ(page[i]["due"], true);
    EXPECT_EQ(page[i]["below"], false);
  }
}

TEST_P(CashoutWatcher, MultiplierBelowTheFloorIsNoted) {
  show(0, "Cancelar");
  controller_->arm_cashout_record(0, 1.0, 1.0);
  seen(0, "Cancelar", 1);
  show(0, "Sacar 1,02 BRL");
  Json dbg = seen(0, "Sacar 1,02 BRL");
  EXPECT_EQ(dbg["last_mult"], 1.02);
  EXPECT_TRUE(controller_->peek_cashout_record(0)["result"].is_null());
}

TEST_P(CashoutWatcher, TimesOutSixtySecondsOfPageClockAfterArming) {
  show(0, "Sacar 4,50 BRL");
  controller_->arm_cashout_record(0, 2.0, 3.0);
  seen(0, "Sacar 4,50 BRL");
  // The wall clock jumping a minute ahead (a machine waking from sleep) times nothing out...
  game_->eval(
      "window.__realDateNow = Date.now, Date.now = function () { return window.__realDateNow.call(Date) + "
      "61000; }, true");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(controller_->peek_cashout_record(0)["result"].is_null());
  // ...a minute of the page's monotonic clock does.
  game_->eval(
      "window.__realPerfNow = performance.now.bind(performance), performance.now = function () { return "
      "window.__realPerfNow() + 61000; }, true");
  Json r = result_of(0);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(keys(r), (std::vector<std::string>{"timeout", "target", "stake", "debug"}));
  EXPECT_EQ(r["timeout"], true);
  EXPECT_EQ(r["target"], 2);
  EXPECT_EQ(r["stake"], 3);
  EXPECT_EQ(r["debug"]["phase"], "wait_reset");
  EXPECT_EQ(r["debug"]["last_text"], "Sacar 4,50 BRL");
  EXPECT_GE(r["debug"]["ticks"].get<long long>(), 3);
  EXPECT_EQ(controller_->peek_cashout_record(0)["armed"], false);
  EXPECT_EQ(controller_->check_armed(0), r);
}

TEST_P(CashoutWatcher, ArmingAgainReplacesTheRunningWatcher) {
  show(0, "Cancelar");
  controller_->arm_cashout_record(0, 1.2, 3.0);
  seen(0, "Cancelar", 1);
  controller_->arm_cashout_record(0, 2.0, 3.0);
  seen(0, "Cancelar", 1);
  show(0, "Sacar 4,50 BRL");  // 1.5: the first watcher would click here
  seen(0, "Sacar 4,50 BRL", 5);
  EXPECT_TRUE(controller_->peek_cashout_record(0)["result"].is_null());
  show(0, "Sacar 6,00 BRL");
  Json r = taken(0);
  EXPECT_EQ(r["target"], 2) << r;
  EXPECT_EQ(r["mult"], 2);
}

TEST_P(CashoutWatcher, PeekLeavesTheResultAndCheckArmedTakesIt) {
  EXPECT_EQ(controller_->peek_cashout_record(1), (Json{{"found", true},
                                                       {"text", "Apostar 1,00 BRL"},
                                                       {"cls", "btn btn-success bet"},
                                                       {"armed", false},
                                                       {"debug", nullptr},
                                                       {"result", nullptr},
                                                       {"click", nullptr},
                                                       {"click_seen", nullptr},
                                                       {"click_accepted", nullptr},
                                                       {"click_refusal", nullptr}}))
      << "a panel never armed";
  EXPECT_TRUE(controller_->check_armed(1).is_null());

  show(0, "Cancelar");
  controller_->arm_cashout_record(0, 1.5, 3.0);
  seen(0, "Cancelar", 1);
  EXPECT_TRUE(controller_->check_armed(0).is_null()) << "nothing while the watcher runs";
  EXPECT_EQ(controller_->peek_cashout_record(0)["armed"], true);
  show(0, "Sacar 4,50 BRL");
  Json r = taken(0);
  ASSERT_TRUE(r.is_object());
  Json first = controller_->peek_cashout_record(0);
  EXPECT_EQ(controller_->peek_cashout_record(0), first);
  EXPECT_EQ(first["result"], r);
  EXPECT_EQ(first["debug"], r["debug"]);

  EXPECT_EQ(controller_->check_armed(0), r);
  EXPECT_TRUE(controller_->check_armed(0).is_null());
  Json after = controller_->peek_cashout_record(0);
  EXPECT_TRUE(after["result"].is_null());
  EXPECT_EQ(after["debug"], r["debug"]) << "the debug record stays until the next arming";

  game_->page(Json{{"remove", ".buttons-block > button"}},
              "document.querySelectorAll('.buttons-block > button').length === 0");
  EXPECT_EQ(controller_->peek_cashout_record(0), (Json{{"found", false}}));
}

// The button leaving the cash-out confirms nothing by itself (the crash turns it back too): the
// watcher says what it read up to then. While the button goes on offering the cash-out, the
// click is made again, at most three times in all; a message the game shows meanwhile, whether
// by changing a fixed box's text or by adding a box of its own, is its refusal.
TEST_P(CashoutWatcher, CashoutClickIsRetriedAndItsEndRecorded) {
  struct Case {
    const char* name;
    const char* message;  // shown by the game while the button still offers the cash-out
    const char* drawn;    // how: "fixed" (the .toast's text) or "appended" (a new element)
    int wait_ms;          // how long the button stays on the cash-out after the first click
    int clicks_min, clicks_max;
    bool quiet_past_confirm;  // the button was seen offering it past the answer time
    bool unanswered;          // the record names the first click, made again without an answer
  };
  const Case cases[] = {
      {"taken at once", nullptr, "fixed", 0, 1, 1, false, false},
      {"taken after a slow reply: clicked again", nullptr, "fixed", 450, 2, 2, false, true},
      {"ignored without a word: three clicks, then the flight ends", nullptr, "fixed", 1500, 3, 3, true,
       true},
      {"refused in a fixed box", "saque recusado", "fixed", 1500, 3, 3, true, false},
      {"refused in a new element", "saque recusado", "appended", 1500, 3, 3, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game_->reset();
    // The game answers each click on the button with its message, as it does a refusal.
    game_->eval(
        "window.__answer = " + (c.message ? to_json_text(c.message) : std::string("null")) +
        "; window.__drawn = " + to_json_text(c.drawn) +
        "; if (!window.__answering) { window.__answering = true; document.addEventListener('click', "
        "function (e) { var b = e.target.closest && e.target.closest('.buttons-block > button'); "
        "if (b && window.__answer) setTimeout(function () { "
        "  if (window.__drawn === 'fixed') { document.querySelector('.toast').textContent = window.__answer; "
        "return; } "
        "  var box = document.createElement('div'); box.className = 'toast show'; "
        "  box.textContent = window.__answer; document.body.appendChild(box); "
        "  setTimeout(function () { box.remove(); }, 200); }, 20); }, true); } true");
    show(0, "Cancelar");
    controller_->arm_cashout_record(0, 1.5, 3.0);
    seen(0, "Cancelar", 1);
    show(0, "Sacar 4,50 BRL");
    ASSERT_TRUE(SimProcess::wait_until(
        [&] { return controller_->peek_cashout_record(0)["debug"].value("clicks", 0) > 0; }, 10.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
    EXPECT_TRUE(controller_->peek_cashout_record(0)["result"].is_null())
        << "no result while it offers the cash-out";
    show(0, "Apostar 1,00 BRL");
    const Json r = result_of(0);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r.contains("booked"), c.message != nullptr) << r;
    if (c.message) {
      EXPECT_EQ(r["booked"], false) << r;
      EXPECT_EQ(r["refusal"], c.message) << r;
    }
    EXPECT_EQ(r.contains("unanswered"), c.unanswered) << r;
    if (c.unanswered) EXPECT_EQ(r["unanswered"], 1.5) << r;
    EXPECT_GE(r["clicks"].get<int>(), c.clicks_min) << r;
    EXPECT_LE(r["clicks"].get<int>(), c.clicks_max) << r;
    const Json& left = r["left"];
    EXPECT_EQ(left["mult"], 1.5) << r;
    EXPECT_EQ(left["confirm_ms"], 300) << r;
    EXPECT_EQ(left["quiet_ms"].get<int>() >= 300, c.quiet_past_confirm) << r;
  }
}

// Each arming starts from nothing: the previous round's result is gone before the new watcher
// runs, also when the new one fails to start.
TEST_P(CashoutWatcher, ArmingClearsThePreviousResult) {
  show(0, "Cancelar");
  controller_->arm_cashout_record(0, 1.5, 3.0);
  seen(0, "Cancelar", 1);
  show(0, "Sacar 4,50 BRL");
  ASSERT_TRUE(taken(0).is_object());
  game_->eval(
      "Object.defineProperty(window, '__sb_armT_0', {configurable: true, get: function () { throw new "
      "Error('broken'); }}), true");
  const Json armed = controller_->arm_cashout_record(0, 2.0, 3.0);
  game_->eval("delete window.__sb_armT_0, true");
  EXPECT_NE(armed.value("armed", false), true) << armed;
  EXPECT_TRUE(controller_->peek_cashout_record(0)["result"].is_null());
}

TEST_P(CashoutWatcher, ScriptedRoundCashesOutAtTheTargetAndTheHouseAgrees) {
  SimProcess& sim = game_->sim();
  sim.post("/control/game/next_crash", Json{{"value", 2.2}});
  ASSERT_EQ(controller_->set_panel_record(0, 2.0, 1.5, 50, 150)["ok"], true);
  ASSERT_EQ(controller_->set_panel_record(1, 3.0, 3.0, 50, 150)["ok"], true);
  ASSERT_TRUE(SimProcess::wait_until([&] { return sim.ledger()["bets"].size() == 2; }, 10.0))
      << "both bet buttons are clicked after their delay";
  // Both watchers in one evaluation, as the crash handler arms them.
  const std::vector<Json> armed = controller_->arm_cashouts_records({{0, 1.5, 2.0}, {1, 3.0, 3.0}});
  ASSERT_EQ(armed.size(), 2u);
  EXPECT_EQ(armed[0], (Json{{"armed", true}, {"panel", 0}, {"target", 1.5}, {"stake", 2.0}}));
  EXPECT_EQ(armed[1], (Json{{"armed", true}, {"panel", 1}, {"target", 3.0}, {"stake", 3.0}}));
  EXPECT_TRUE(read_cashout_arming(armed[0]).armed && read_cashout_arming(armed[1]).armed);

  // As in the betting loop, the watchers have looked at the waiting bets before the flight.
  seen(0, "Cancelar", 1);
  seen(1, "Cancelar", 1);
  sim.post("/control/game/next_phase");
  ASSERT_TRUE(SimProcess::wait_until(
      [&] {
        const Json ledger = sim.ledger();
        for (const auto& bet : ledger["bets"])
          if (bet["status"] == "waiting" || bet["status"] == "running") return false;
        return true;
      },
      20.0))
      << "the round did not end";
  Json r0 = controller_->peek_cashout_record(0)["result"];
  ASSERT_TRUE(r0.is_object()) << controller_->peek_cashout_record(0);
  EXPECT_EQ(r0["clicked"], true);
  const double mult = r0["mult"].get<double>();
  EXPECT_GE(mult, 1.47);
  EXPECT_LT(mult, 2.2);
  Json p1 = controller_->peek_cashout_record(1);
  EXPECT_TRUE(p1["result"].is_null()) << "the round crashed before 3.0";
  // The same as the run reads them.
  const CashoutPeek typed0 = controller_->peek_cashout_state(0), typed1 = controller_->peek_cashout_state(1);
  ASSERT_TRUE(typed0.found && typed0.watcher && typed0.result);
  EXPECT_TRUE(typed0.watcher->accepted);
  EXPECT_TRUE(typed0.result->clicked);
  EXPECT_EQ(typed0.result->mult, mult);
  EXPECT_TRUE(typed0.result->left && typed0.result->left->mult) << "the flight up to the button's change";
  EXPECT_FALSE(typed0.result->refused) << typed0.result->refusal << "\n"
                                       << controller_->peek_cashout_record(0);
  EXPECT_EQ(typed0.click, BetClickState::fired);
  ASSERT_TRUE(typed1.found && typed1.watcher);
  EXPECT_FALSE(typed1.result);
  EXPECT_TRUE(typed1.watcher->accepted);

  Json ledger = sim.ledger();
  ASSERT_EQ(ledger["bets"].size(), 2u) << ledger;
  for (const auto& bet : ledger["bets"]) {
    if (bet["panel"] == 0) {
      EXPECT_EQ(bet["stake"], 2.0);
      EXPECT_EQ(bet["target"], 1.5);
      EXPECT_EQ(bet["status"], "cashed");
      EXPECT_NEAR(bet["cashout_mult"].get<double>(), mult, 1e-9) << "the house paid what the watcher saw";
      EXPECT_NEAR(bet["payout"].get<double>(), 2.0 * mult, 0.005 + 1e-9);
    } else {
      EXPECT_EQ(bet["stake"], 3.0);
      EXPECT_EQ(bet["target"], 3.0);
      EXPECT_EQ(bet["status"], "lost");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, CashoutWatcher, ::testing::ValuesIn(page_variants()), variant_name);

}  // namespace
}  // namespace quorvane::test
