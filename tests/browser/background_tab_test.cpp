// The game's tab behind another tab, in a browser started as a user starts Brave (without
// the switches that stop Chromium from slowing hidden tabs): the cash-out watcher still
// clicks on time, and a page that forbids the background clock gets the page timers and one
// warning line. Real headless Chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "brave_controller.h"
#include "chromium.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// At namespace scope, so it outlives the suite's browser, which TearDownTestSuite deletes.
Port9222Lock port_lock;

// Matched as a substring of the captured lines. If the controller's wording changes, the test that
// expects no warning would still pass; only the one that counts it would fail.
const char* const PACE_WARNING = "AVISO: a página do jogo não permite o relógio em segundo plano";

// One simulator and one browser serve all the tests here, so whatever a test changes in them
// carries over to the next. SetUp clears the ledger and finds the game's frame again; each test
// puts back the settings it changed.
class BackgroundTab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SimProcess::Options opts;
    opts.game = false;  // rounds move only when the test says so
    sim_ = new SimProcess(opts);
    browser_ = new HeadlessChromium(sim_->house_url());
    // A tab in front of the game's, as when the user looks at something else.
    front_tab_ = new std::string(open_tab("about:blank"));
    // Puts the new tab in front explicitly, which is what makes the game's page hidden; the tests
    // check that through visibilityState.
    browser_call("Target.activateTarget", Json{{"targetId", *front_tab_}});
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the browser goes before the simulator whose page it has open.
    delete front_tab_;
    delete browser_;
    delete sim_;
  }

  void SetUp() override {
    // fly_pair waits for exactly two bets, so bets left from an earlier test would keep that wait
    // from ever succeeding.
    sim_->post("/control/game/reset_ledger");
    frame_ = wait_for_target_url("spribegaming", 20.0, "iframe");
    ASSERT_FALSE(frame_.is_null());
    ASSERT_TRUE(SimProcess::wait_until(
        [&] { return eval("document.querySelectorAll('button.btn.bet').length === 2") == true; }, 20.0));
  }

  Json eval(const std::string& expr) { return target_eval(frame_, expr); }
  static Json bets() { return sim_->ledger()["bets"]; }

  // Both panels bet and armed, one flight to 5.0x; returns once both bets are settled.
  void fly_pair(BraveController& controller, double t0, double t1) {
    ASSERT_EQ(controller.set_panel_record(0, 2.0, t0, 0, 0)["ok"], true);
    ASSERT_EQ(controller.set_panel_record(1, 2.0, t1, 0, 0)["ok"], true);
    // The ledger shows that the simulator has both bets; the wait after it shows that the page
    // does too, with both buttons offering to cancel. The watchers are armed only then.
    ASSERT_TRUE(SimProcess::wait_until([] { return bets().size() == 2; }, 10.0)) << bets();
    ASSERT_TRUE(SimProcess::wait_until(
        [&] {
          return eval(
                     "Array.prototype.every.call(document.querySelectorAll('button.btn.bet'),"
                     " function (b) { return b.innerText.trim() === 'Cancelar'; })") == true;
        },
        10.0));
    controller.arm_cashout_record(0, t0, 2.0);
    controller.arm_cashout_record(1, t1, 2.0);
    // Both watchers must be live before the flight starts, or time spent arming would count as a
    // late click.
    ASSERT_TRUE(SimProcess::wait_until(
        [&] {
          return controller.peek_cashout_record(0)["debug"]["phase"] == "live" &&
                 controller.peek_cashout_record(1)["debug"]["phase"] == "live";
        },
        5.0));
    // The crash point is set before the phase moves on, so it applies to this flight. At 5.0 it
    // lies well above the targets used, 1.3 and 1.6.
    sim_->post("/control/game/next_crash", Json{{"value", 5.0}});
    sim_->post("/control/game/next_phase");
    // Settled means neither waiting nor running, whether won or lost; the callers check for the
    // win.
    ASSERT_TRUE(SimProcess::wait_until(
        [] {
          Json b = bets();
          return b.size() == 2 && b[0]["status"] != "waiting" && b[0]["status"] != "running" &&
                 b[1]["status"] != "waiting" && b[1]["status"] != "running";
        },
        20.0))
        << bets();
    ASSERT_TRUE(sim_->wait_phase("betting", 10.0));
  }

  static SimProcess* sim_;
  static HeadlessChromium* browser_;
  static std::string* front_tab_;
  Json frame_;
};
SimProcess* BackgroundTab::sim_ = nullptr;
HeadlessChromium* BackgroundTab::browser_ = nullptr;
std::string* BackgroundTab::front_tab_ = nullptr;

TEST_F(BackgroundTab, BrowserRunsWithoutTheAntiThrottlingSwitchesAndTheGameIsHidden) {
  // A substring search, so a switch is caught whatever prefix or value surrounds the name.
  for (const auto& flag : headless_chromium_flags("/x")) {
    EXPECT_EQ(flag.find("background-timer-throttling"), std::string::npos) << flag;
    EXPECT_EQ(flag.find("renderer-backgrounding"), std::string::npos) << flag;
    EXPECT_EQ(flag.find("backgrounding-occluded-windows"), std::string::npos) << flag;
  }
  EXPECT_EQ(eval("document.visibilityState"), "hidden");
}

TEST_F(BackgroundTab, WatcherClicksWithin60msOfTheButtonShowingTheTarget) {
  ASSERT_EQ(eval("document.visibilityState"), "hidden");
  sim_->post("/control/game/config", Json{{"growth", 0.0003}});
  // Capturing starts before the controller exists, so lines printed while it connects are
  // included.
  ConsoleCapture lines;
  BraveController controller(sim_->house_url());
  ASSERT_TRUE(controller.connect_target()) << lines.text();
  const double targets[2] = {1.3, 1.6};
  fly_pair(controller, targets[0], targets[1]);
  // A failed ASSERT inside fly_pair leaves only that helper, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  // Shows that the worker paced the watcher, so the delay measured below is that of the background
  // clock and not of the page timers.
  EXPECT_EQ(eval("window.__qvoPace && window.__qvoPace.mode"), "worker");
  EXPECT_FALSE(lines.contains(PACE_WARNING)) << lines.text();

  Json b = bets();
  Json record = eval("window.__simRecord");
  const long long round = b[0]["round_id"].get<long long>();
  for (int panel = 0; panel < 2; ++panel) {
    SCOPED_TRACE("panel " + std::to_string(panel));
    EXPECT_EQ(b[panel]["status"], "cashed") << b;
    std::optional<double> shown_at, clicked_at;
    // For target 1.3 the threshold is 130 - 3 = 127 hundredths, so the first display of 1.27 or
    // more in this round counts. Comparing whole hundredths keeps binary fractions from moving the
    // edge.
    for (const auto& s : record["shown"][panel]) {
      // The watcher takes the win from 0.03 below its target.
      if (s["round"].get<long long>() == round &&
          std::lround(s["mult"].get<double>() * 100) >= std::lround(targets[panel] * 100) - 3) {
        shown_at = s["at"].get<double>();
        break;
      }
    }
    for (const auto& c : record["clicks"]) {
      if (c["panel"] == panel && c["kind"] == "cashout") clicked_at = c["at"].get<double>();
    }
    ASSERT_TRUE(shown_at.has_value()) << record["shown"][panel];
    ASSERT_TRUE(clicked_at.has_value()) << record["clicks"];
    // Without this lower bound, a click made before the trigger was shown would give a negative
    // delay and pass the 60 ms limit.
    EXPECT_GE(*clicked_at, *shown_at);
    EXPECT_LT(*clicked_at - *shown_at, 60.0)
        << "the button reached the trigger for " << targets[panel] << "x at " << *shown_at
        << " ms, the watcher clicked at " << *clicked_at << " ms";
  }
  // The simulator is shared, so the growth raised for this test is put back.
  sim_->post("/control/game/config", Json{{"growth", 0.00006}});
}

TEST_F(BackgroundTab, PageThatForbidsBlobWorkersGetsPageTimersAndOneWarning) {
  // The reload makes the restriction apply to a fresh document, without a pacer that an earlier
  // test may have left in the page.
  sim_->page(Json{{"no_blob_workers", true}, {"reload", true}});
  // The reloaded frame has no pacer yet; wait for the fresh page.
  ASSERT_TRUE(SimProcess::wait_until(
      [&] {
        // Evaluating in a frame that is being replaced can throw; that counts as not ready yet and
        // is tried again until the time runs out.
        try {
          return eval("!window.__qvoPace && document.querySelectorAll('button.btn.bet').length === 2") ==
                 true;
        } catch (const std::exception&) {
          return false;
        }
      },
      20.0));
  ASSERT_EQ(eval("document.visibilityState"), "hidden");
  sim_->post("/control/game/config", Json{{"growth", 0.0003}});
  ConsoleCapture lines;
  BraveController controller(sim_->house_url());
  ASSERT_TRUE(controller.connect_target()) << lines.text();
  fly_pair(controller, 1.3, 1.6);
  // Both settings are put back before the early return, so a failed flight does not leave them to
  // later tests.
  sim_->post("/control/game/config", Json{{"growth", 0.00006}});
  sim_->page(Json{{"reset", true}});
  if (HasFatalFailure()) return;
  EXPECT_EQ(eval("window.__qvoPace.mode"), "page");
  const auto all = lines.lines();
  // Two panels are armed, yet the warning must appear exactly once.
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) { return l.find(PACE_WARNING) != std::string::npos; }),
            1)
      << lines.text();
  // Late perhaps, but the page timers still take the wins.
  Json b = bets();
  EXPECT_EQ(b[0]["status"], "cashed") << b;
  EXPECT_EQ(b[1]["status"], "cashed") << b;
}

}  // namespace
}  // namespace quorvane::test
