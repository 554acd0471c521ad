// A test suite on one simulated game in one real headless Chromium, with a BraveController
// attached to the game frame, shared by the suite's tests; the game is reset before each test.
// The rounds move only when a test says so, so the betting phase lasts.
//
// The process must hold Port9222Lock.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace quorvane::test
