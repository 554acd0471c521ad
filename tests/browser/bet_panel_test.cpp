// Programming the bet panels of the simulated game in real headless Chromium: every answer
// of set_panel, the typed-input fallback, and the delayed click of the bet button.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "brave_controller.h"
#include "game_frame_suite.h"
#include "number_text.h"
#include "page_map.h"
#include "page_scripts.h"
#include "sim_browser.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// The object sits at namespace scope, so it lasts for the whole test program and not just for one
// test.
Port9222Lock port_lock;

// Records, in the page's main world, every timer the scripts set through the page's pacer
// (requested delay, when it was set, when it fired) and the time of every click on a bet button.
const std::string TIMER_PROBE = std::string(js::page_pacer) + R"JS(
(function () {
  var pace = window.__qvoPace;
  if (!window.__realPaceAfter) window.__realPaceAfter = pace.after;
  window.__timers = [];
  window.__betClicks = [];
  pace.after = function (delay, fn) {
    var rec = { delay: delay, at: performance.now(), fired: null };
    window.__timers.push(rec);
    return window.__realPaceAfter.call(pace, delay, function () {
      rec.fired = performance.now();
      return fn();
    });
  };
  if (!window.__clickProbe) {
    window.__clickProbe = true;
    document.addEventListener('click', function (e) {
      var b = e.target && e.target.closest && e.target.closest('button.btn.bet');
      if (b && window.__betClicks) window.__betClicks.push(performance.now());
    }, true);
  }
  return true;
})())JS";

// The helpers can be static because game_ and controller_ are static members, shared by the tests
// of the suite. Whatever a test changes on them outlives it, so tests that run several cases reset
// the page for each one, and those that change the controller or the simulator put the old setting
// back.
class BetPanel : public VariantFrameSuite {
 protected:
  // Polls for up to ten seconds and accepts more than n bets, so a test that must rule out an
  // extra bet has to check the exact count afterwards.
  static bool wait_bets(size_t n) {
    return SimProcess::wait_until([n] { return bets().size() >= n; }, 10.0);
  }
  // The panel takes typed text only. A visible switch sent with it shows when the page has
  // applied both.
  static void trusted_only(int panel) {
    // A panel is found by the position of its bet button in page order, so this text only holds
    // while both buttons are on the page.
    const std::string button =
        "document.querySelectorAll('button.btn.bet')[" + std::to_string(panel) + "].innerText.trim()";
    game_->page(Json{{"panel", panel}, {"trusted_only", true}, {"in_progress", "Espere"}},
                button + " === 'Espere'");
    // The marker has to go again: a button showing no amount would fail the stake check, and the
    // test would end in that failure instead of reaching the typed input.
    game_->page(Json{{"panel", panel}, {"in_progress", nullptr}}, button + " === 'Apostar 1,00 BRL'");
  }
  // Values of the inputs in page order: stake 0, target 0, stake 1, target 1.
  static std::string input_values() {
    // An untouched page gives "1.00|2.00|1.00|2.00", so one comparison covers both panels and also
    // shows a write into the wrong one.
    return game_
        ->eval(
            "Array.prototype.map.call(document.querySelectorAll('.input > input'), function (i) { "
            "return i.value; }).join('|')")
        .get<std::string>();
  }
};

TEST_P(BetPanel, RefusesAPanelItCannotUseAndWritesNothing) {
  // Shared by the three refusals over the panel's mode. Their message also repeats, in brackets,
  // the text given in mode_after.
  const std::string skip_tail = " — pulando rodada pra evitar Automático antigo";
  struct Case {
    std::string name;
    // Sent in this order: the slow manual tab is set up with sticky_auto before the panel is put
    // into automatic.
    std::vector<Json> switches;
    std::string ready;  // the switches have reached the page
    int panel;
    Json expected;
  };
  // The whole answer is compared, so a key too many fails as well as a wrong value. Missing
  // elements are answered with the counts found and no "skipped", while a bet in progress or a
  // wrong mode is marked as skipped.
  const std::vector<Case> cases = {
      {"one bet button",
       {Json{{"remove", ".bet-control[data-panel=\"1\"] button.btn.bet"}}},
       "document.querySelectorAll('button.btn.bet').length === 1",
       0,
       {{"ok", false},
        {"msg", "painéis nao encontrados (talvez Aposta esta desabilitada agora)"},
        {"found", {{"stakes", 2}, {"targets", 2}, {"buttons", 1}}}}},
      {"bet waiting",
       {Json{{"panel", 0}, {"in_progress", "Cancelar"}}},
       "document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Cancelar'",
       0,
       {{"ok", false}, {"msg", "aposta ja em curso (Cancelar)"}, {"skipped", true}}},
      {"bet running",
       {Json{{"panel", 1}, {"in_progress", "Sacar 4,50 BRL"}}},
       "document.querySelectorAll('button.btn.bet')[1].innerText.trim() === 'Sacar 4,50 BRL'",
       1,
       {{"ok", false}, {"msg", "aposta ja em curso (Sacar 4,50 BRL)"}, {"skipped", true}}},
      {"manual tab slow to take",
       {Json{{"panel", 0}, {"sticky_auto", true}}, Json{{"panel", 0}, {"auto", true}}},
       "document.querySelectorAll('.panel-nav')[0].querySelector('.tab.active').innerText === 'Automático'",
       0,
       {{"ok", false},
        {"msg", "panel 0 nao em modo manual (auto-still)" + skip_tail},
        {"skipped", true},
        {"mode_after", "auto-still"}}},
      {"no panel switcher",
       {Json{{"remove", ".panel-nav"}}},
       "document.querySelectorAll('.panel-nav').length === 0",
       1,
       {{"ok", false},
        {"msg", "panel 1 nao em modo manual (no-switcher (1 switchers, 0 panels))" + skip_tail},
        {"skipped", true},
        {"mode_after", "no-switcher (1 switchers, 0 panels)"}}},
      {"no manual tab",
       {Json{{"remove", ".panel-nav .tab:first-child"}}},
       "document.querySelectorAll('.panel-nav .tab').length === 2",
       0,
       {{"ok", false},
        {"msg", "panel 0 nao em modo manual (no-aposta-tab)" + skip_tail},
        {"skipped", true},
        {"mode_after", "no-aposta-tab"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    game_->reset();
    // Only the last switch waits for the case's condition. The earlier ones pass "true", which
    // holds at once, because the condition may need all the switches together.
    for (size_t i = 0; i < tc.switches.size(); ++i)
      game_->page(tc.switches[i], i + 1 == tc.switches.size() ? tc.ready : "true");
    // Taken after the switches, so that only what set_panel_record itself does to the inputs can
    // make a difference.
    const std::string before = input_values();
    // Bounds of 0 and 0 mean no delay, so a click wrongly scheduled here would go almost at once
    // and fall within the wait below.
    EXPECT_EQ(controller_->set_panel_record(tc.panel, 3.0, 2.5, 0, 0), tc.expected);
    EXPECT_EQ(input_values(), before) << "nothing is written into a refused panel";
    // The absence of a bet cannot be polled for, so a fixed wait gives a stray click time to reach
    // the ledger.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(bets().empty()) << bets();
  }
}

TEST_P(BetPanel, PlacesTheBetInManualModeAndClicksItLater) {
  struct Case {
    std::string name;
    int panel;
    bool start_in_auto;
  };
  const std::vector<Case> cases = {
      {"already manual", 0, false},
      {"switched from automatic", 1, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    game_->reset();
    // The automatic tab must be seen active first, otherwise the call could find the panel still
    // in manual and switched_manual would be false.
    if (tc.start_in_auto)
      game_->page(Json{{"panel", tc.panel}, {"auto", true}},
                  "document.querySelectorAll('.panel-nav')[" + std::to_string(tc.panel) +
                      "].querySelector('.tab.active').innerText === 'Automático'");
    Json r = controller_->set_panel_record(tc.panel, 3.0, 2.5, 0, 0);
    // btn_text still carries the idle amount of 1,00 although the stake is 3.0, so it is no proof
    // of the stake placed. The ledger entry checked below is.
    EXPECT_EQ(r, (Json{{"ok", true},
                       {"panel", tc.panel},
                       {"stake", 3.0},
                       {"target", 2.5},
                       {"btn_text", "Apostar 1,00 BRL"},
                       {"jitter_ms", 0},
                       {"switched_manual", tc.start_in_auto},
                       {"mode_after", "manual"}}));
    // Reads the tab from the page itself, so mode_after is not taken on the controller's word.
    EXPECT_EQ(game_->eval("document.querySelectorAll('.panel-nav')[" + std::to_string(tc.panel) +
                          "].querySelector('.tab.active').innerText"),
              "Aposta");
    // The answer comes back without waiting for the click, so the bet has to be waited for. The
    // ASSERT also keeps bets()[0] from reading an empty list.
    ASSERT_TRUE(wait_bets(1));
    Json bet = bets()[0];
    EXPECT_EQ(bet["panel"], tc.panel);
    EXPECT_EQ(bet["stake"], 3.0);
    EXPECT_EQ(bet["target"], 2.5);
    EXPECT_EQ(bet["status"], "waiting");
  }
}

// A button that shows no amount has not shown the stake: nothing is scheduled.
TEST_P(BetPanel, ButtonWithoutAStakeFailsTheCheck) {
  game_->reset();
  game_->page(Json{{"panel", 0}, {"in_progress", "Aguarde"}},
              "document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Aguarde'");
  // With no amount to read, the stake cannot be compared with the 3.0 intended, which gives a null
  // stake_rendered and not a zero.
  Json r = controller_->set_panel_record(0, 3.0, 2.5, 0, 0);
  EXPECT_EQ(r["ok"], false) << r;
  EXPECT_EQ(r["btn_text"], "Aguarde");
  EXPECT_EQ(r["stake_rendered"], nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(bets().empty());
}

// The bet click goes only when its time comes and the button still offers the bet that was
// programmed; otherwise it is recorded as skipped with what the button showed. A new click for
// the panel calls off the one before.
TEST_P(BetPanel, BetClickIsNeverBlind) {
  game_->reset();
  // Equal bounds fix the delay at 600 ms, which leaves time to change the button before the click
  // comes due.
  Json r = controller_->set_panel_record(0, 3.0, 2.5, 600, 600);
  ASSERT_EQ(r["ok"], true) << r;
  game_->page(Json{{"panel", 0}, {"in_progress", "Cancelar"}},
              "document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Cancelar'");
  // The skip is recorded only when the delay has run out and the button is looked at again, so the
  // state is polled for.
  ASSERT_TRUE(SimProcess::wait_until(
      [&] { return controller_->peek_cashout_record(0)["click"] == "skipped"; }, 10.0));
  EXPECT_EQ(controller_->peek_cashout_record(0)["click_seen"], "Cancelar");
  // Cancelling after the click has come due changes nothing: the state stays "skipped" and does
  // not become cancelled.
  EXPECT_EQ(controller_->cancel_bet_click_record(0)["state"], "skipped");

  game_->reset();
  ASSERT_EQ(controller_->set_panel_record(0, 3.0, 2.5, 400, 400)["ok"], true);
  // This comes while the first click is still waiting out its 400 ms, so two clicks would be
  // pending if the new one did not replace the old.
  ASSERT_EQ(controller_->set_panel_record(0, 3.0, 2.5, 400, 400)["ok"], true);
  ASSERT_TRUE(wait_bets(1));
  // Twice the delay of 400 ms, so a first click that was still alive would have added a second bet
  // by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(bets().size(), 1u) << "the first click was called off";
}

// The game shows a bet accepted (queued for its round) or refuses it with a message; the
// watcher records which, and the refusal's words.
TEST_P(BetPanel, WatcherSeesTheBetAcceptedOrRefused) {
  SimProcess& sim = game_->sim();
  // The two balances lie on either side of the stake of 3.0: 1000 covers it and the bet is
  // accepted, 1 does not and it is refused.
  for (const double balance : {1000.0, 1.0}) {
    SCOPED_TRACE(balance);
    game_->reset();
    sim.post("/control/game/config", Json{{"start_balance", balance}});
    sim.post("/control/game/reset_ledger");
    // The 100 ms delay leaves time to arm the watcher before the click, so that it is already
    // looking when the game answers.
    ASSERT_EQ(controller_->set_panel_record(0, 3.0, 2.5, 100, 100)["ok"], true);
    // Mind the order of the values: panel, target, stake here, but panel, stake, target in
    // set_panel_record.
    ASSERT_EQ(controller_->arm_cashouts_records({{0, 2.5, 3.0}})[0]["armed"], true);
    Json dbg;
    // Either outcome ends the wait, so an unexpected one fails at once in the checks below and not
    // after ten seconds. dbg keeps the last record read for the failure message.
    ASSERT_TRUE(SimProcess::wait_until(
        [&] {
          dbg = controller_->peek_cashout_record(0)["debug"];
          return dbg["accepted"] == true || dbg["refusal"].is_string();
        },
        10.0))
        << dbg;
    EXPECT_EQ(dbg["accepted"], balance > 3.0) << dbg;
    if (balance < 3.0) EXPECT_EQ(dbg["refusal"], "saldo insuficiente") << dbg;
  }
  // The simulator is shared, so the balance of 1000 that other tests count on is put back.
  sim.post("/control/game/config", Json{{"start_balance", 1000.0}});
  sim.post("/control/game/reset_ledger");
}

TEST_P(BetPanel, StakeTheFormDidNotTakeIsRetriedThenReported) {
  // Pins the amount on the button at 9,00 whatever is written into the input, so no attempt can
  // succeed.
  game_->page(Json{{"panel", 0}, {"shown_stake", 9.0}},
              "document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Apostar 9,00 BRL'");
  // Runs the page script directly. Through set_panel_record the typed-input fallback would follow
  // and its answer would replace the one wanted here.
  Json r = BraveController::extract_result(
      controller_->eval_js(BraveController::panel_script_text(0, 3, 2, 0, 0)));
  // tries lists the amount read after each of the four attempts. The values are whole numbers
  // because the script was given 3 and 2.
  EXPECT_EQ(
      r,
      (Json{{"ok", false},
            {"skipped", true},
            {"msg",
             "Angular FormControl nao atualizou apos 4 tentativas: stake_intent=3.00 btn_text=\"Apostar 9,00 "
             "BRL\" tries=[9,9,9,9]"},
            {"btn_text", "Apostar 9,00 BRL"},
            {"stake_attempted", 3},
            {"stake_rendered", 9},
            {"mode_after", "manual"}}));
}

TEST_P(BetPanel, ShownStakeWithinOneCentIsAccepted) {
  // 3.01 against a stake of 3.00 is exactly one cent off and still passes, while 3.02 below is two
  // cents off and does not. Together they pin the limit from both sides.
  game_->page(Json{{"panel", 0}, {"shown_stake", 3.01}},
              "document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Apostar 3,01 BRL'");
  Json r = controller_->set_panel_record(0, 3.0, 2.5, 0, 0);
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_FALSE(r.contains("method")) << "placed by the page script, no fallback";
  ASSERT_TRUE(wait_bets(1));

  game_->reset();
  game_->page(Json{{"panel", 0}, {"shown_stake", 3.02}},
              "document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Apostar 3,02 BRL'");
  r = controller_->set_panel_record(0, 3.0, 2.5, 0, 0);
  // Not taken by the page script, and the typed stake does not show either.
  EXPECT_EQ(r, (Json{{"ok", false},
                     {"skipped", true},
                     {"mode_after", "manual"},
                     {"btn_text", "Apostar 3,02 BRL"},
                     {"stake_rendered", 3.02},
                     {"stake_attempted", 3.0},
                     {"msg", "CDP stake nao atualizou: btn_text=\"Apostar 3,02 BRL\" rendered=3.02"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(bets().empty());
}

TEST_P(BetPanel, TypedInputFallbackPlacesTheBetWhenScriptEventsAreIgnored) {
  trusted_only(1);
  Json r = controller_->set_panel_record(1, 3.0, 2.5, 0, 0);
  // Unlike the page script's answer, this one names its method, has no switched_manual, and its
  // btn_text already shows the new stake, 3,00.
  EXPECT_EQ(r, (Json{{"ok", true},
                     {"panel", 1},
                     {"stake", 3.0},
                     {"target", 2.5},
                     {"btn_text", "Apostar 3,00 BRL"},
                     {"jitter_ms", 0},
                     {"mode_after", "manual"},
                     {"method", "cdp_insertText"}}));
  // Only the last two values, those of panel 1, have changed. Panel 0 keeps its 1.00 and 2.00.
  EXPECT_EQ(input_values(), "1.00|2.00|3.00|2.50");
  ASSERT_TRUE(wait_bets(1));
  Json bet = bets()[0];
  EXPECT_EQ(bet["panel"], 1);
  EXPECT_EQ(bet["stake"], 3.0);
  EXPECT_EQ(bet["target"], 2.5) << "the typed target reached the form too";
}

TEST_P(BetPanel, FallbackFailuresSkipTheRound) {
  // The focus error is quoted inside the message as JSON text, so it is built with the same
  // to_json_text and not written out by hand.
  const Json input_missing = Json{{"ok", false}, {"msg", "input nao encontrado"}};
  struct Case {
    std::string name;
    Json switches;
    std::string ready;
    Json expected;
  };
  // The cases follow the fallback's own order: focus the stake input, check the stake on the
  // button, then focus the target input. The last case gets as far as the target only because its
  // stake was typed and shown. Inputs in .full-width are the targets, the others the stakes, so
  // removing either kind leaves two of the four.
  const std::vector<Case> cases = {
      {"stake input gone",
       Json{{"remove", ".input:not(.full-width) > input"}},
       "document.querySelectorAll('.input > input').length === 2",
       {{"ok", false},
        {"skipped", true},
        {"mode_after", "manual"},
        {"msg", "CDP stake erro: focus falhou: " + to_json_text(input_missing)}}},
      {"no stake on the button",
       Json{{"panel", 0}, {"in_progress", "Aguarde"}},
       "document.querySelectorAll('button.btn.bet')[0].innerText.trim() === 'Aguarde'",
       {{"ok", false},
        {"skipped", true},
        {"mode_after", "manual"},
        {"btn_text", "Aguarde"},
        {"stake_rendered", nullptr},
        {"stake_attempted", 3.0},
        {"msg", "CDP stake nao atualizou: btn_text=\"Aguarde\" rendered=None"}}},
      {"no bet button",
       Json{{"remove", "button.btn.bet"}},
       "document.querySelectorAll('button.btn.bet').length === 0",
       {{"ok", false},
        {"skipped", true},
        {"mode_after", "manual"},
        {"btn_text", nullptr},
        {"stake_rendered", nullptr},
        {"stake_attempted", 3.0},
        {"msg", "CDP stake nao atualizou: btn_text=\"None\" rendered=None"}}},
      {"target input gone",
       Json{{"remove", ".input.full-width > input"}},
       "document.querySelectorAll('.input > input').length === 2",
       {{"ok", false},
        {"skipped", true},
        {"mode_after", "manual"},
        {"msg", "CDP target erro: focus falhou: " + to_json_text(input_missing)}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    game_->reset();
    game_->page(tc.switches, tc.ready);
    // Calls the fallback directly, so the page script cannot refuse the panel first and hide the
    // step under test.
    EXPECT_EQ(controller_->set_panel_via_cdp(0, 3.0, 2.5, 0, 0), tc.expected);
  }
  EXPECT_EQ(controller_->cdp_type_value(0, "odds", "1.00"),
            (Json{{"ok", false}, {"msg", "kind invalido: odds"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(bets().empty());
}

TEST_P(BetPanel, JitterBoundsSetTheDelayOfTheClick) {
  struct Case {
    int min_ms, max_ms;
    double lo, hi;  // the delay drawn
  };
  // Bounds given the wrong way round do not swap: with 1200 and 400 the lower bound wins and the
  // delay is exactly 1200.
  const std::vector<Case> cases = {{400, 1200, 400, 1200}, {1200, 400, 1200, 1200}, {0, 0, 0, 0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.min_ms) + ".." + std::to_string(tc.max_ms));
    game_->reset();
    // The probe must be in place before the bet is programmed, or its timer would be missed.
    // Running it again empties both lists, so each case counts only its own timer and click.
    game_->eval(TIMER_PROBE);
    Json r = controller_->set_panel_record(0, 2.0, 1.8, tc.min_ms, tc.max_ms);
    ASSERT_EQ(r["ok"], true) << r;
    ASSERT_TRUE(game_->wait_true("window.__betClicks.length === 1"));
    Json timers = game_->eval("window.__timers");
    // Exactly one timer also shows that programming a panel uses the pacer for nothing but the bet
    // click.
    ASSERT_EQ(timers.size(), 1u) << timers;
    const double delay = timers[0]["delay"].get<double>();
    EXPECT_GE(delay, tc.lo);
    EXPECT_LE(delay, tc.hi);
    // The answer gives the delay in whole milliseconds, while the timer keeps its fraction.
    EXPECT_EQ(r["jitter_ms"], std::llround(delay));
    const double clicked = game_->eval("window.__betClicks[0]").get<double>();
    // Both times come from the page's performance.now, so they can be subtracted. One millisecond
    // is allowed for the timer firing slightly early.
    EXPECT_GE(clicked - timers[0]["at"].get<double>(), delay - 1.0) << "clicked before its delay";
    ASSERT_TRUE(wait_bets(1));
  }
}

TEST_P(BetPanel, PageRoundsTheDelayWhileTheFallbackTruncatesIt) {
  // U = 0.8126 over bounds 0..1000 is a delay of 812.6 ms.
  game_->eval(TIMER_PROBE);
  // The comma expression ends in true so that the evaluation returns a plain value and not a
  // function.
  game_->eval("window.__realRandom = Math.random, Math.random = function () { return 0.8126; }, true");
  Json r = controller_->set_panel_record(0, 2.0, 1.8, 0, 1000);
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["jitter_ms"], 813);
  // The page script rounds only what it reports: the answer says 813, yet the timer is set for the
  // full 812.6.
  EXPECT_NEAR(game_->eval("window.__timers[0].delay").get<double>(), 812.6, 1e-9);
  ASSERT_TRUE(wait_bets(1));

  game_->reset();
  // With script events ignored, the same call now ends in the typed-input fallback.
  trusted_only(0);
  game_->eval(TIMER_PROBE);
  // The fallback draws its delay in the controller and not in the page, so replacing Math.random
  // would not reach it.
  controller_->set_uniform_source([] { return 0.8126; });
  r = controller_->set_panel_record(0, 2.0, 1.8, 0, 1000);
  // Put back before the assertions: a failing ASSERT leaves the test at once, and the shared
  // controller would go on drawing 0.8126.
  controller_->set_uniform_source(nullptr);
  ASSERT_EQ(r["method"], "cdp_insertText") << r;
  EXPECT_EQ(r["jitter_ms"], 812);
  Json timers = game_->eval("window.__timers");
  ASSERT_EQ(timers.size(), 1u) << timers;
  // Here the fraction is dropped before the timer is set, so the timer and the answer both hold
  // 812.
  EXPECT_EQ(timers[0]["delay"], 812);
  ASSERT_TRUE(wait_bets(1));
}

TEST_P(BetPanel, SurveyTellsWhatBettingNeedsIsMissing) {
  // A destructor restores the default map even when an ASSERT ends the test early, so later tests
  // do not inherit this one's selectors.
  struct Restore {
    ~Restore() { controller_->set_page_map(PageMap()); }
  } restore;
  // Page variants show the balance in different elements. A variant that names none counts as
  // "header".
  const std::string balance =
      GetParam().variant.value("balance", "header") == "wallet" ? ".wallet-amount" : ".balance";
  controller_->set_page_map(PageMap::for_house(Json{{"balance_selector", balance}}));
  EXPECT_TRUE(controller_->missing_page_items().empty());
  const Json survey = controller_->survey_page();
  ASSERT_TRUE(survey["balance"].is_string()) << survey;
  // Compares the parsed number and not the text, so the way a variant writes the amount does not
  // matter.
  EXPECT_EQ(parse_amount_text(survey["balance"].get<std::string>()), 1000.0) << survey;
  EXPECT_EQ(survey["panels"][1]["bet"]["amount"], 1.0) << survey;
  const auto shown = controller_->read_balance();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(parse_amount_text(*shown), 1000.0) << *shown;

  // The bet buttons drawn with other classes: missing, until the map names them.
  game_->page(Json{{"bet_class", "qv-bet-button"}},
              "document.querySelectorAll('button.qv-bet-button').length === 2");
  // The items are named for people and count from 1, so "painel 1" is panel 0 in the calls.
  EXPECT_EQ(controller_->missing_page_items(),
            (std::vector<std::string>{"painel 1 · botão de aposta", "painel 2 · botão de aposta"}));
  controller_->set_page_map(
      PageMap::for_house(Json{{"selectors", {{"bet_button", "button.qv-bet-button"}}}}));
  EXPECT_TRUE(controller_->missing_page_items().empty());
  // Surveying only reads: after all these calls no bet has been placed and the inputs still hold
  // their starting values.
  EXPECT_TRUE(bets().empty());
  EXPECT_EQ(input_values(), "1.00|2.00|1.00|2.00");
}

// Runs each BetPanel test once for every page variant, so expected texts and selectors must hold
// on all of them or be chosen from GetParam().
INSTANTIATE_TEST_SUITE_P(Variants, BetPanel, ::testing::ValuesIn(page_variants()), variant_name);

}  // namespace
}  // namespace quorvane::test
