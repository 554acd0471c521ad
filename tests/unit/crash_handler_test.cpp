// The crash handler's paths that need no browser: crashes passed by, the order in which
// the gates stop a crash, a failed watcher read, and the crash event's payload.
#include "crash_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "strategy_engine.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// With a unit of 1.0, the first row stakes 1 on each bet and the second row doubles both. The
// targets stay at 1.5 and 3.0.
const Json TWO_ROWS =
    Json::array({{{"b1_stake", 1}, {"b1_target", 1.5}, {"b2_stake", 1}, {"b2_target", 3.0}},
                 {{"b1_stake", 2}, {"b1_target", 1.5}, {"b2_stake", 2}, {"b2_target", 3.0}}});

// A run with an engine and no browser; the cloud is out of reach, so every cloud request
// shows up as an "  network:" line.
class CrashHandlerTest : public ::testing::Test {
 protected:
  // The clock stands still at noon on a Monday, which fixes the time in printed lines and the day
  // for the window check. The stored green matters because the z-gap request fails here and the
  // handler falls back on it.
  CrashHandlerTest() : clock(std::make_shared<ManualClock>(2024, 6, 3, 12, 0, 0)) {
    ctx.cloud_url = "http://127.0.0.1:" + std::to_string(free_port());
    ctx.api_key = "qvo_test_key";
    ctx.clock = clock;
    auto run = ctx.run.lock();
    run->engine = std::make_unique<StrategyEngine>(TWO_ROWS, Json(1.0));
    run->state = {{"enabled", true}, {"paused_reason", nullptr}, {"_zgap_color", "green"}};
  }

  // The console lines with every "  network: ..." line replaced by "<network>".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The text of a failed connection is not fixed, so only the fact that a request was tried is
    // compared.
    for (const auto& l : console.lines()) out.push_back(l.rfind("  network: ", 0) == 0 ? "<network>" : l);
    return out;
  }

  std::shared_ptr<ManualClock> clock;
  RunContext ctx;
  ConsoleCapture console;
};

// A null or absent `enabled` counts as disabled. Such a crash is not merely refused a bet: it is
// kept out of the history, the streak and the console.
TEST_F(CrashHandlerTest, DisabledOrPausedCrashesLeaveNoTrace) {
  struct Case {
    const char* name;
    Json state;
  };
  const Case cases[] = {
      {"disabled", {{"enabled", false}}},
      {"enabled null", {{"enabled", nullptr}}},
      {"enabled absent", Json::object()},
      {"paused by the cap", {{"enabled", true}, {"paused_reason", "cap_diario"}}},
      {"paused by hand", {{"enabled", true}, {"paused_reason", "manual"}}},
  };
  for (const auto& c : cases) {
    {
      auto run = ctx.run.lock();
      run->state = c.state;
      // Replacing the state removed the colour, so it is put back to leave the switch or the pause
      // as the only thing in the way.
      run->state["_zgap_color"] = "green";
      // A handled crash would settle this bet, so finding it still pending shows that the handler
      // left early. The block then lets go of the run before handle_crash works on it.
      run->engine->mark_bet_placed();
    }
    handle_crash(ctx, 5.0);
    auto run = ctx.run.lock();
    EXPECT_TRUE(run->cfg_state.history_recent.empty()) << c.name;
    EXPECT_EQ(run->cfg_state.zgap_streak, 0) << c.name;
    EXPECT_TRUE(run->engine->bet_pending) << c.name;  // waits for the next handled crash
  }
  EXPECT_TRUE(console.lines().empty());

  // An empty pause reason is no pause.
  ctx.run.lock()->state = {{"enabled", true}, {"paused_reason", ""}, {"_zgap_color", "green"}};
  handle_crash(ctx, 5.0);
  EXPECT_EQ(ctx.run.lock()->cfg_state.history_recent.size(), 1u);
}

// Values 1 to 32 go in and the two oldest fall out, leaving 3 to 32. The streak still reaches 32,
// so it is counted apart from the list.
TEST_F(CrashHandlerTest, HistoryKeepsTheNewestThirty) {
  {
    // A long timer cooldown stops each crash before the cloud is asked.
    auto run = ctx.run.lock();
    run->state["cooldown_mode"] = "timer";
    run->cfg_state.cooldown_active = true;
    // The manual clock is not moved in this test, so the cooldown lasts through all 32 crashes.
    run->cfg_state.cooldown_until_ts = clock->now() + 3600;
  }
  for (int i = 1; i <= 32; ++i) handle_crash(ctx, i);
  auto run = ctx.run.lock();
  const auto& h = run->cfg_state.history_recent;
  ASSERT_EQ(h.size(), 30u);
  EXPECT_EQ(h.front(), 3.0);
  EXPECT_EQ(h.back(), 32.0);
  EXPECT_EQ(run->cfg_state.zgap_streak, 32);
}

// Without a browser the cashout cannot be read, so the bet is settled from the crash value. At
// 3.50 both targets are reached: 1 × 0.5 plus 1 × 2.0 gives the +2.50 in the line. The next bet is
// then tried and its click fails, so nothing is pending and no bet is counted for the day.
TEST_F(CrashHandlerTest, FailedWatcherReadSettlesByTheCrashValue) {
  {
    auto run = ctx.run.lock();
    run->engine->mark_bet_placed();
    run->cfg_state.misses_consec = 2;
  }
  handle_crash(ctx, 3.5);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "    [cashout peek err] CDP não conectado",
                         "[12:00:00] crash   3.50x → reset      round=1 pnl=R$+2.50  [RESOLVED]",
                         "<network>",  // the z-gap request; the stored green lets it through
                         "  → click failed: CDP não conectado",
                     }));
  auto run = ctx.run.lock();
  EXPECT_EQ(run->cfg_state.misses_consec, 0);
  EXPECT_EQ(run->cfg_state.daily_bets_today, 0);
  EXPECT_FALSE(run->engine->bet_pending);
}

// In all but the last case a later gate would stop the crash as well, so finding only the first
// gate's line proves the order. Swapping two gates in the handler changes the expected text.
TEST_F(CrashHandlerTest, GatesStopTheCrashInTheirOrder) {
  struct Case {
    const char* name;
    Json settings;
    long long bets_today;
    bool cooldown;
    std::vector<std::string> want;
  };
  const Json closed = {{"op_days", "7"}};  // a Monday
  // Takes its first argument by value and lays the second over it, so the shared settings stay
  // unchanged between cases.
  auto with = [](Json a, const Json& b) {
    for (auto it = b.begin(); it != b.end(); ++it) a[it.key()] = it.value();
    return a;
  };
  const Json cap = {{"cap_diario_limit", 2}};
  const Json red = {{"_zgap_color", "red"}};
  const Json observe = {{"observe_mode", "rounds"}, {"observe_n_rounds", 3}};
  const std::string window_line =
      "[12:00:00]   fora da janela (Mon 12:00; janela=None-None dias=7) → não aposta";
  const Case cases[] = {
      {"cooldown first", closed, 5, true, {"[12:00:00]   cooldown ativo (shadow 0/8) → não aposta"}},
      {"window before the cap", with(closed, cap), 5, false, {window_line}},
      {"cap before the z-gap",
       with(cap, red),
       2,
       false,
       {"[12:00:00]   cap diário atingido (2/2) → desliga autoclick", "<network>",
        "[12:00:00]   falha desligando: <network>"}},
      {"z-gap before observe",
       with(red, observe),
       1,
       false,
       {"<network>", "[12:00:00]   z-gap=red → não aposta (skipped=1)"}},
      {"observe last", observe, 1, false, {"<network>", "[12:00:00]   OBSERVE rounds 1/3 → não aposta"}},
  };
  for (const auto& c : cases) {
    {
      auto run = ctx.run.lock();
      run->state = with({{"enabled", true}, {"_zgap_color", "green"}}, c.settings);
      // Counters start afresh for each case; texts such as skipped=1 and rounds 1/3 depend on it.
      run->cfg_state = CfgState{};
      run->cfg_state.daily_bets_today = c.bets_today;
      run->cfg_state.cooldown_active = c.cooldown;
      run->engine->skipped = 0;
    }
    // One capture serves all cases, so lines from the case before would otherwise be compared
    // again.
    console.clear();
    handle_crash(ctx, 2.0);
    auto got = lines();
    // The switch-off's failure line carries the error text; compare its head only.
    for (auto& l : got)
      if (l.rfind("[12:00:00]   falha desligando: ", 0) == 0) l = "[12:00:00]   falha desligando: <network>";
    EXPECT_EQ(got, c.want) << c.name;
    // A crash stopped by a gate still enters the history, unlike one that arrives while betting is
    // disabled or paused.
    EXPECT_EQ(ctx.run.lock()->cfg_state.history_recent.size(), 1u) << c.name;
  }
}

// A missing value reads as 0.0, while null, a string or a payload that is not an object throws.
// This differs from read_crash_event, which refuses a missing value with a reason. The type of the
// exception is left open.
TEST(CrashPayload, ValueOrFailure) {
  EXPECT_EQ(parse_crash_value(R"({"value": 2.35})"), 2.35);
  EXPECT_EQ(parse_crash_value(R"({"value": 3})"), 3.0);
  EXPECT_EQ(parse_crash_value(R"({})"), 0.0);
  EXPECT_EQ(parse_crash_value("{\"value\": 1.5}\r"), 1.5);
  for (const char* bad : {R"({"value": null})", R"({"value": "2.0"})", "[1.5]", "{nope", ""})
    EXPECT_ANY_THROW(parse_crash_value(bad)) << bad;
}

}  // namespace
}  // namespace quorvane::test
