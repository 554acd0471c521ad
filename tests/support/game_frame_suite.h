// A test suite on one simulated game in one real headless Chromium, with a BraveController
// attached to the game frame, shared by the suite's tests; the game is reset before each test.
// The rounds move only when a test says so, so the betting phase lasts.
//
// The process must hold Port9222Lock.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brave_controller.h"
#include "sim_browser.h"
#include "test_util.h"

namespace quorvane::test {

class GameFrameSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SimProcess::Options opts;
    opts.game = false;
    game_ = new SimBrowser(opts);
    controller_ = new BraveController(game_->sim().house_url());
    ConsoleCapture quiet;
    ASSERT_TRUE(controller_->connect_target()) << quiet.text();
  }
  static void TearDownTestSuite() {
    delete controller_;
    controller_ = nullptr;
    delete game_;
    game_ = nullptr;
  }
  void SetUp() override { game_->reset(); }

  // The house's bets, in the order they were placed.
  static Json bets() { return game_->sim().ledger()["bets"]; }

  static inline SimBrowser* game_ = nullptr;
  static inline BraveController* controller_ = nullptr;
};

// The ways the simulated game may draw the same things (the page switch "variant",
// tools/sim/README.md): between them every way of each is used.
struct PageVariant {
  std::string name;
  Json variant;
};
inline std::vector<PageVariant> page_variants() {
  return {
      {"padrao", Json::object()},
      {"redesenhada",
       Json{{"message", "appended"}, {"button", "replaced"}, {"grouping", false}, {"balance", "wallet"}}}};
}
inline std::string variant_name(const ::testing::TestParamInfo<PageVariant>& info) { return info.param.name; }

// A GameFrameSuite whose tests run once on each way of drawing the game (a test parameter):
// INSTANTIATE_TEST_SUITE_P(Variants, Suite, ::testing::ValuesIn(page_variants()), variant_name).
class VariantFrameSuite : public GameFrameSuite, public ::testing::WithParamInterface<PageVariant> {
 protected:
  void SetUp() override {
    GameFrameSuite::SetUp();
    const Json& v = GetParam().variant;
    if (v.empty()) return;
    const std::string drawn = v.value("message", "fixed") + "," + v.value("button", "in_place") + "," +
                              (v.value("grouping", true) ? "true" : "false") + "," +
                              v.value("balance", "header");
    game_->page(Json{{"variant", v}},
                "document.documentElement.getAttribute('data-variant') === " + to_json_text(drawn) +
                    " && document.querySelectorAll('button.btn.bet').length === 2");
  }
};

}  // namespace quorvane::test
