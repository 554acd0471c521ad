// The state poll, heartbeat and daily reset against the simulated cloud over real HTTP,
// and the four workers running together on their own threads.
#include "workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crash_handler.h"
#include "sim_process.h"
#include "strategy_engine.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

SimProcess::Options no_game() {
  SimProcess::Options o;
  o.game = false;
  return o;
}

// A run context wired to the simulator as the start-up leaves it: the first state as the
// snapshot, the strategies by code, no engine yet, no browser.
std::shared_ptr<RunContext> make_context(const SimProcess& sim) {
  auto ctx = std::make_shared<RunContext>();
  ctx->cloud_url = sim.cloud_url();
  ctx->api_key = SimProcess::default_api_key();
  ctx->stop = std::make_shared<StopFlag>();
  ctx->house = "VOREDA";
  const Json strategies = ctx->cloud().get_strategies();
  for (const auto& s : strategies.at("strategies")) ctx->strats_by_code[s.at("code").get<std::string>()] = s;
  ctx->run.lock()->state = ctx->cloud().get_operator_state();
  return ctx;
}

class WorkersTest : public ::testing::Test {
 protected:
  WorkersTest() : sim(no_game()), ctx(make_context(sim)) {}

  void poll() { state_poll_once(*ctx, last_paused); }
  StrategyEngine* engine() { return ctx->run.lock()->engine.get(); }
  // Gives the engine progress and tells the cloud about it, as a running operator would.
  void progress(long long round, double pnl, bool pending = false) {
    {
      auto run = ctx->run.lock();
      run->engine->round_idx = round;
      run->engine->daily_pnl = pnl;
      run->cfg_state.daily_bets_today = round + 1;
      if (pending) run->engine->mark_bet_placed();
    }
    heartbeat_once(*ctx);
  }
  bool has_line(const std::string& line) const {
    for (const auto& l : console.lines())
      if (l == line) return true;
    return false;
  }
  size_t heartbeats_received() const { return sim.get("/control/heartbeats").size(); }

  SimProcess sim;
  std::shared_ptr<RunContext> ctx;
  Json last_paused = nullptr;
  ConsoleCapture console;
};

TEST_F(WorkersTest, NoEngineUntilAPollSucceeds) {
  sim.post("/control/fail", {{"path", "/api/v1/operator/state"}, {"status", 500}, {"count", 1}});
  poll();
  auto lines = console.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("  HTTP 500: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[poll] HTTP Error 500: Internal Server Error");
  EXPECT_EQ(engine(), nullptr);

  // Without an engine the heartbeat sends nothing and crashes pass by untouched.
  console.clear();
  heartbeat_once(*ctx);
  handle_crash(*ctx, 2.0);
  EXPECT_EQ(heartbeats_received(), 0u);
  EXPECT_TRUE(ctx->run.lock()->cfg_state.history_recent.empty());
  EXPECT_TRUE(console.lines().empty());

  poll();
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"\n[engine] rebuild: S1 unit=R$1.0"}));
  ASSERT_NE(engine(), nullptr);
  heartbeat_once(*ctx);
  EXPECT_EQ(heartbeats_received(), 1u);
}

TEST_F(WorkersTest, UnreachableCloudIsReportedAndRetried) {
  ctx->cloud_url = "http://127.0.0.1:" + std::to_string(free_port());
  poll();
  auto lines = console.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("  network: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[poll] ", 0), 0u) << lines[1];
  EXPECT_EQ(engine(), nullptr);
  ctx->cloud_url = sim.cloud_url();
  poll();
  EXPECT_NE(engine(), nullptr);
}

TEST_F(WorkersTest, UnitChangeWithABetPendingWaitsForItsSettlement) {
  sim.post("/control/state", {{"unit_brl", 2}});
  poll();
  progress(1, -6.0, /*pending=*/true);
  const StrategyEngine* before = engine();
  poll();
  EXPECT_EQ(engine(), before);  // nothing changed: same engine

  console.clear();
  sim.post("/control/state", {{"unit_brl", 3}});
  poll();
  EXPECT_TRUE(console.lines().empty());
  EXPECT_EQ(engine(), before);  // the pair out keeps its engine
  ASSERT_TRUE(ctx->run.lock()->deferred_rebuild.has_value());

  // Without a pending pair the rebuild happens at once.
  ctx->run.lock()->engine->bet_pending = false;
  poll();
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"\n[engine] rebuild: S1 unit=R$3.0"}));
  StrategyEngine* e = engine();
  EXPECT_NE(e, before);
  EXPECT_EQ(e->round_idx, 0);
  EXPECT_EQ(e->daily_pnl, 0.0);
  EXPECT_EQ(e->unit, 3.0);
}

// The strategy the dashboard shows is the one bet: a change of code with the same number
// of rows rebuilds, a strategy created after start-up is fetched, and an edit to the rows
// arrives within a minute.
TEST_F(WorkersTest, StrategyChangesAndEditsRebuild) {
  auto clock = std::make_shared<ManualClock>(2024, 6, 3, 12, 0, 0);
  ctx->clock = clock;
  const Json s1 = SimProcess::default_tenants()["tenants"][0]["strategies"][0];
  Json s2 = s1;
  s2["code"] = "S2";
  s2["schedule"][0]["b1_target"] = 2.0;
  poll();
  progress(1, -2.0);

  // A strategy created on the dashboard after start-up, same number of rows.
  sim.post("/control/strategies", {{"strategies", Json::array({s1, s2})}});
  sim.post("/control/state", {{"strategy", "S2"}});
  console.clear();
  poll();
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"\n[engine] rebuild: S2 unit=R$1.0"}));
  EXPECT_EQ(engine()->schedule.at(0).at("b1_target"), 2.0);

  // An edit to its rows: seen once a minute has passed, not before.
  s2["schedule"][1]["b2_target"] = 4.0;
  sim.post("/control/strategies", {{"strategies", Json::array({s1, s2})}});
  console.clear();
  clock->advance(30);
  poll();
  EXPECT_TRUE(console.lines().empty());
  clock->advance(31);
  poll();
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"\n[engine] rebuild: S2 unit=R$1.0"}));
  EXPECT_EQ(engine()->schedule.at(1).at("b2_target"), 4.0);
}

// The off switch and pauses reach the run even while the engine step fails; an unknown
// strategy makes the poll ask for the strategies once before it gives up.
TEST_F(WorkersTest, FailedEngineBuildStillMergesTheSnapshot) {
  poll();
  sim.post("/control/requests/clear");
  sim.post("/control/state", {{"strategy", "NOPE"}, {"enabled", false}, {"paused_reason", "manual"}});
  console.clear();
  poll();
  // The pause is told (it is obeyed whatever the engine step does), then the failed step.
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 2u) << console.text();
  EXPECT_NE(lines[0].find("]   ⏸️ cloud pausou o operator (motivo: manual) → não aposta"),
            std::string::npos);
  EXPECT_EQ(lines[1], "[poll] strategy desconhecida: NOPE");
  {
    auto run = ctx->run.lock();
    EXPECT_EQ(run->state.at("enabled"), false);
    EXPECT_EQ(run->state.at("paused_reason"), "manual");
    EXPECT_EQ(run->engine_mismatch, std::optional<std::string>("strategy desconhecida: NOPE"));
  }
  size_t fetches = 0;
  for (const auto& r : sim.get("/control/requests"))
    if (r.dump().find("/api/v1/strategies") != std::string::npos) ++fetches;
  EXPECT_EQ(fetches, 1u);

  sim.post("/control/state", {{"strategy", "S1"}, {"unit_brl", nullptr}, {"enabled", true}});
  console.clear();
  poll();
  // A unit that is no unit holds new pairs through its gate; the poll itself has nothing to say.
  EXPECT_TRUE(console.lines().empty()) << console.text();
  EXPECT_EQ(ctx->run.lock()->state.at("enabled"), true);
  EXPECT_EQ(ctx->run.lock()->bad_state_value->field, "unit_brl");

  sim.post("/control/state", {{"unit_brl", 1}});
  poll();
  EXPECT_FALSE(ctx->run.lock()->engine_mismatch.has_value());
  EXPECT_FALSE(ctx->run.lock()->bad_state_value.has_value());
}

// Every engine reset forgets the progress the cloud last acknowledged, so zeros the cloud
// shows after it are not taken for a new session once the engine has moved again.
TEST_F(WorkersTest, ResetsForgetTheReportedProgress) {
  auto clock = std::make_shared<ManualClock>(2024, 6, 3, 23, 59, 0);
  ctx->clock = clock;
  sim.post("/control/state", {{"auto_reset_daily", true}});
  poll();
  progress(1, -2.0);
  auto_reset_daily_once(*ctx);  // records the date
  clock->advance(120);
  auto_reset_daily_once(*ctx);       // a new day: reset
  sim.post("/control/new_session");  // the cloud starts its day at zero too
  {
    auto run = ctx->run.lock();  // the first pair of the day settled, no heartbeat yet
    run->engine->round_idx = 1;
    run->engine->daily_pnl = -2.0;
  }
  console.clear();
  poll();
  EXPECT_TRUE(console.lines().empty());
  EXPECT_EQ(engine()->round_idx, 1);
}

TEST_F(WorkersTest, JitterBoundsAndTheirDefaults) {
  struct Case {
    Json min, max;
    int want_min, want_max;
  };
  const Case cases[] = {
      {50, 150, 50, 150},
      {0, 0, 400, 1200},
      {nullptr, nullptr, 400, 1200},
      {0, 900, 400, 900},
  };
  for (const auto& c : cases) {
    sim.post("/control/state", {{"jitter_min_ms", c.min}, {"jitter_max_ms", c.max}});
    poll();
    auto run = ctx->run.lock();
    EXPECT_EQ(run->jitter_min_ms, c.want_min) << c.min.dump();
    EXPECT_EQ(run->jitter_max_ms, c.want_max) << c.max.dump();
    EXPECT_EQ(run->state.at("jitter_min_ms"), c.min);  // the cloud's own value is merged as sent
    // The snapshot holds what the cloud sent, nothing of the run's own.
    for (auto it = run->state.begin(); it != run->state.end(); ++it)
      EXPECT_NE(it.key().rfind('_', 0), 0u) << it.key();
  }
}

TEST_F(WorkersTest, EndOfTheCapPauseResetsOnce) {
  const std::string unlocked = "\n[engine] cap destravado pela cloud → reset local (P&L=0, round=1)";
  poll();
  progress(1, -6.0);
  sim.post("/control/state", {{"paused_reason", "cap_diario"}});
  poll();
  sim.post("/control/state", {{"paused_reason", nullptr}});
  poll();
  EXPECT_TRUE(has_line(unlocked));
  EXPECT_EQ(engine()->round_idx, 0);
  EXPECT_EQ(engine()->daily_pnl, 0.0);
  EXPECT_EQ(ctx->run.lock()->cfg_state.daily_bets_today, 0);  // else the cap switches off again

  // The next poll with no pause resets nothing more.
  progress(1, -6.0);
  console.clear();
  poll();
  EXPECT_TRUE(console.lines().empty());
  EXPECT_EQ(engine()->round_idx, 1);

  // cap_diario → another reason → null: no reset.
  for (Json reason : {Json("cap_diario"), Json("manual"), Json(nullptr)}) {
    sim.post("/control/state", {{"paused_reason", reason}});
    poll();
  }
  for (const auto& l : console.lines()) EXPECT_EQ(l.find("[engine]"), std::string::npos) << l;
  EXPECT_EQ(engine()->round_idx, 1);
}

TEST_F(WorkersTest, EndOfTheCapPauseWithAPairOutWaitsForItsSettlement) {
  poll();
  progress(1, -6.0, /*pending=*/true);
  sim.post("/control/state", {{"paused_reason", "cap_diario"}});
  poll();
  sim.post("/control/state", {{"paused_reason", nullptr}});
  console.clear();
  poll();
  poll();
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{
                "\n[engine] cap destravado pela cloud — aguardando rodada atual resolver..."}));
  EXPECT_EQ(engine()->round_idx, 1);
  EXPECT_EQ(ctx->run.lock()->cfg_state.daily_bets_today, 2);

  console.clear();
  handle_crash(*ctx, 1.2);  // no browser: settled by the crash value
  const auto lines = console.lines();
  // The page cannot be read: its line, the settlement, then the release.
  ASSERT_GE(lines.size(), 4u) << console.text();
  EXPECT_NE(lines[2].find("[RESOLVED]"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "\n[engine] cap destravado pela cloud → reset local (P&L=0, round=1)");
  EXPECT_EQ(engine()->daily_pnl, 0.0);
  EXPECT_EQ(engine()->round_idx, 0);
}

// The poll remembers since when it fails; the first good poll clears it, with a line only
// when the crash handler had been holding back for it.
TEST_F(WorkersTest, FailingPollsAreTimedUntilTheFirstGoodOne) {
  poll();
  EXPECT_FALSE(ctx->run.lock()->poll_failing_since.has_value());
  sim.post("/control/fail", {{"path", "/api/v1/operator/state"}, {"status", 503}, {"count", 2}});
  poll();
  const auto since = ctx->run.lock()->poll_failing_since;
  ASSERT_TRUE(since.has_value());
  poll();
  EXPECT_EQ(ctx->run.lock()->poll_failing_since, since);  // from the first failure on
  console.clear();
  poll();
  EXPECT_FALSE(ctx->run.lock()->poll_failing_since.has_value());
  EXPECT_TRUE(console.lines().empty());

  sim.post("/control/fail", {{"path", "/api/v1/operator/state"}, {"status", 503}, {"count", 1}});
  poll();
  ctx->run.lock()->poll_failing_since = std::chrono::steady_clock::now() - std::chrono::seconds(20);
  EXPECT_GT(cloud_stale_for(*ctx->run.lock()), CLOUD_STALE_AFTER);
  console.clear();
  poll();
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"[poll] cloud acessível de novo → retoma"}));
  EXPECT_EQ(cloud_stale_for(*ctx->run.lock()), 0.0);
}

TEST_F(WorkersTest, NewSessionWithoutAPendingBetResetsAtOnce) {
  poll();
  progress(1, -2.0);
  poll();
  EXPECT_TRUE(console.lines().size() == 1);  // the rebuild only: the cloud mirrors the engine

  sim.post("/control/new_session");
  console.clear();
  poll();
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"\n[engine] nova sessão iniciada pelo dashboard → reset local"}));
  EXPECT_EQ(engine()->round_idx, 0);
  EXPECT_EQ(engine()->daily_pnl, 0.0);
  EXPECT_EQ(ctx->run.lock()->cfg_state.daily_bets_today, 0);
}

TEST_F(WorkersTest, NewSessionWithAPendingBetWaitsForTheResolution) {
  poll();
  progress(1, -2.0, /*pending=*/true);
  sim.post("/control/new_session");
  console.clear();
  poll();
  EXPECT_EQ(
      console.lines(),
      (std::vector<std::string>{"\n[engine] nova sessão solicitada — aguardando rodada atual resolver..."}));
  EXPECT_EQ(ctx->run.lock()->session_reset_pending, true);
  EXPECT_EQ(engine()->round_idx, 1);

  // Until the crash handler clears the flag, later polls add nothing.
  poll();
  poll();
  EXPECT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(engine()->round_idx, 1);
  EXPECT_TRUE(engine()->bet_pending);
}

TEST_F(WorkersTest, CloudShowingTinyPnlCountsAsANewSession) {
  poll();
  progress(2, -2.0);
  sim.post("/control/state", {{"current_round_idx", 0}, {"daily_pnl_brl", 0.004}});
  console.clear();
  poll();
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"\n[engine] nova sessão iniciada pelo dashboard → reset local"}));

  // An engine with no progress has nothing to reset.
  console.clear();
  poll();
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(WorkersTest, CloudZerosBeforeAnyHeartbeatShowedProgressAreNoNewSession) {
  poll();
  heartbeat_once(*ctx);  // the cloud holds round 0 and P&L 0.0, as the engine does
  // The first pair of the session settles; a poll comes before the next heartbeat.
  {
    auto run = ctx->run.lock();
    run->engine->round_idx = 1;
    run->engine->daily_pnl = -2.0;
  }
  console.clear();
  poll();
  EXPECT_TRUE(console.lines().empty());
  EXPECT_EQ(engine()->round_idx, 1);

  // A cycle completed at even money: the cloud echoes round 0 and P&L 0.0 without any
  // new session.
  {
    auto run = ctx->run.lock();
    run->engine->round_idx = 0;
    run->engine->daily_pnl = 0.0;
    run->engine->cycles_completed = 1;
  }
  heartbeat_once(*ctx);
  poll();
  EXPECT_TRUE(console.lines().empty());
  EXPECT_EQ(engine()->cycles_completed, 1);

  // Once the cloud has been told about progress, its zeros are a new session.
  progress(1, -2.0);
  sim.post("/control/new_session");
  poll();
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"\n[engine] nova sessão iniciada pelo dashboard → reset local"}));
}

TEST_F(WorkersTest, HeartbeatBodyAsTheCloudReceivesIt) {
  poll();
  {
    auto run = ctx->run.lock();
    run->engine->round_idx = 1;
    run->engine->cycles_completed = 3;
    run->engine->cycles_lost = 2;
    run->engine->daily_pnl = -3.456;
    run->cfg_state.daily_bets_today = 7;
  }
  heartbeat_once(*ctx);
  const Json got = sim.get("/control/heartbeats");
  ASSERT_EQ(got.size(), 1u);
  const Json want = {{"current_round_idx", 1}, {"cycles_completed", 3},  {"cycles_lost", 2},
                     {"daily_pnl_brl", -3.46}, {"pnl_total_brl", -3.46}, {"cap_diario_count", 7}};
  EXPECT_EQ(got[0].dump(), want.dump());  // members in this order
  EXPECT_TRUE(got[0].at("current_round_idx").is_number_integer());
  EXPECT_TRUE(got[0].at("cap_diario_count").is_number_integer());

  // The reply's z-gap is stored; a whole P&L still goes out as a floating-point number.
  EXPECT_EQ(ctx->run.lock()->zgap_color, "green");
  EXPECT_EQ(ctx->run.lock()->zgap_z, 1.2);
  sim.post("/control/zgap", {{"color", "red"}, {"z", nullptr}});
  ctx->run.lock()->engine->daily_pnl = 2.0;
  heartbeat_once(*ctx);
  const Json got2 = sim.get("/control/heartbeats");
  ASSERT_EQ(got2.size(), 2u);
  EXPECT_TRUE(got2[1].at("daily_pnl_brl").is_number_float());
  EXPECT_EQ(got2[1].at("pnl_total_brl"), 2.0);
  EXPECT_EQ(ctx->run.lock()->zgap_color, "red");
  EXPECT_TRUE(ctx->run.lock()->zgap_z.is_null());
}

TEST(RoundCents, RoundsLikeTheDecimalTextOfTheValue) {
  const std::pair<double, double> cases[] = {
      {-3.456, -3.46}, {2.675, 2.67}, {12.345, 12.35}, {0.125, 0.12},
      {0.135, 0.14},   {2.0, 2.0},    {1e-9, 0.0},     {1234.5678, 1234.57},
  };
  for (auto [in, out] : cases) EXPECT_EQ(round_cents(in), out) << in;
}

TEST_F(WorkersTest, FailedHeartbeatKeepsTheLastColour) {
  poll();
  heartbeat_once(*ctx);
  sim.post("/control/fail", {{"path", "/api/v1/operator/heartbeat"}, {"status", 503}, {"count", 1}});
  sim.post("/control/zgap", {{"color", "red"}});
  console.clear();
  heartbeat_once(*ctx);
  ASSERT_EQ(console.lines().size(), 2u);
  EXPECT_EQ(console.lines()[1], "[heart] HTTP Error 503: Service Unavailable");
  EXPECT_EQ(ctx->run.lock()->zgap_color, "green");
}

// ---- daily reset, with the clock moved by hand ----

class DailyResetTest : public ::testing::Test {
 protected:
  DailyResetTest() : clock(std::make_shared<ManualClock>(2024, 6, 3, 15, 0, 0)) {
    ctx.clock = clock;
    auto run = ctx.run.lock();
    run->state = {{"auto_reset_daily", true}};
    run->engine = std::make_unique<StrategyEngine>(
        Json::array({{{"b1_stake", 1}, {"b1_target", 1.5}, {"b2_stake", 1}, {"b2_target", 3.0}},
                     {{"b1_stake", 2}, {"b1_target", 1.5}, {"b2_stake", 2}, {"b2_target", 3.0}}}),
        Json(1.0));
  }
  void give_progress(bool pending = false) {
    auto run = ctx.run.lock();
    run->engine->round_idx = 1;
    run->engine->daily_pnl = -3.0;
    run->engine->cycles_lost = 1;
    run->engine->skipped = 2;
    if (pending) run->engine->mark_bet_placed();
    SessionCounters& cs = run->cfg_state;
    cs.daily_bets_today = 9;
    cs.misses_consec = 2;
    cs.cooldown_active = true;
    cs.cooldown_until_ts = 123.0;
    cs.cooldown_shadow_seen = 3;
    cs.cooldown_shadow_hits = 1;
    cs.observe_seen = 4;
    cs.zgap_streak = 5;
    cs.history_recent = {1.5, 2.5};
  }

  std::shared_ptr<ManualClock> clock;
  RunContext ctx;
  ConsoleCapture console;
};

TEST_F(DailyResetTest, FirstCheckRecordsTheDateAndMidnightResets) {
  give_progress();
  auto_reset_daily_once(ctx);
  EXPECT_EQ(ctx.run.lock()->cfg_state.last_reset_date, std::optional<std::string>("2024-06-03"));
  EXPECT_EQ(ctx.run.lock()->engine->round_idx, 1);

  clock->set(2024, 6, 3, 23, 59, 30);
  auto_reset_daily_once(ctx);
  EXPECT_TRUE(console.lines().empty());

  clock->advance(60);  // 00:00:30 on the 4th
  auto_reset_daily_once(ctx);
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{
                "\n[engine] auto-reset diário aplicado (2024-06-04) — P&L, ciclos, cap zerados"}));
  auto run = ctx.run.lock();
  const StrategyEngine& e = *run->engine;
  EXPECT_EQ(e.round_idx, 0);
  EXPECT_EQ(e.daily_pnl, 0.0);
  EXPECT_EQ(e.cycles_lost, 0);
  EXPECT_EQ(e.skipped, 0);
  const SessionCounters& cs = run->cfg_state;
  EXPECT_EQ(cs.daily_bets_today, 0);
  EXPECT_EQ(cs.misses_consec, 0);
  EXPECT_FALSE(cs.cooldown_active);
  EXPECT_EQ(cs.observe_seen, 0);
  EXPECT_EQ(cs.zgap_streak, 0);
  EXPECT_EQ(cs.last_reset_date, std::optional<std::string>("2024-06-04"));
  // Left alone: the shadow counters, the timer end and the history.
  EXPECT_EQ(cs.cooldown_shadow_seen, 3);
  EXPECT_EQ(cs.cooldown_shadow_hits, 1);
  EXPECT_EQ(cs.cooldown_until_ts, 123.0);
  EXPECT_EQ(cs.history_recent.size(), 2u);
}

// The new day's reset never lands under a pair that is out: it would be settled into the
// new day's P&L and cap count. It waits for the settlement, announced once.
TEST_F(DailyResetTest, PairOutAtMidnightWaitsForItsSettlement) {
  auto_reset_daily_once(ctx);  // records the 3rd
  give_progress(/*pending=*/true);
  clock->set(2024, 6, 4, 0, 0, 30);
  auto_reset_daily_once(ctx);
  auto_reset_daily_once(ctx);
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{
                "\n[engine] auto-reset diário (2024-06-04) — aguardando rodada atual resolver..."}));
  {
    auto run = ctx.run.lock();
    EXPECT_EQ(run->engine->round_idx, 1);
    EXPECT_EQ(run->cfg_state.daily_bets_today, 9);
    run->state["enabled"] = true;
  }

  // The crash that settles the pair (no browser: by the crash value) applies the reset.
  console.clear();
  handle_crash(ctx, 1.2);
  const auto lines = console.lines();
  // The page cannot be read: its line, the settlement, then the reset.
  ASSERT_GE(lines.size(), 4u) << console.text();
  EXPECT_NE(lines[2].find("[RESOLVED]"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "\n[engine] auto-reset diário aplicado (2024-06-04) — P&L, ciclos, cap zerados");
  auto run = ctx.run.lock();
  EXPECT_EQ(run->engine->daily_pnl, 0.0);
  EXPECT_EQ(run->cfg_state.last_reset_date, std::optional<std::string>("2024-06-04"));
  EXPECT_FALSE(run->daily_reset_pending.has_value());
}

TEST_F(DailyResetTest, SwitchedOffOrNoEngineTouchesNothing) {
  ctx.run.lock()->state["auto_reset_daily"] = false;
  auto_reset_daily_once(ctx);
  EXPECT_FALSE(ctx.run.lock()->cfg_state.last_reset_date.has_value());

  // Switched on later in the day: the first check only records the date.
  give_progress();
  clock->set(2024, 6, 5, 16, 0, 0);
  ctx.run.lock()->state["auto_reset_daily"] = true;
  auto_reset_daily_once(ctx);
  EXPECT_EQ(ctx.run.lock()->cfg_state.last_reset_date, std::optional<std::string>("2024-06-05"));
  EXPECT_EQ(ctx.run.lock()->engine->round_idx, 1);

  ctx.run.lock()->engine.reset();
  clock->advance(86400);
  auto_reset_daily_once(ctx);
  EXPECT_EQ(ctx.run.lock()->cfg_state.last_reset_date, std::optional<std::string>("2024-06-05"));
  EXPECT_TRUE(console.lines().empty());
}

// ---- the four workers on their threads ----

// Waits until every worker thread has let go of the context.
bool workers_gone(const std::shared_ptr<RunContext>& ctx, double seconds) {
  return SimProcess::wait_until([&] { return ctx.use_count() == 1; }, seconds);
}

TEST(WorkerThreads, RunTogetherAndEndWithTheStopFlag) {
  SimProcess sim(no_game());
  auto ctx = make_context(sim);
  ConsoleCapture console;
  start_workers(ctx);

  ASSERT_TRUE(console.wait_for("[engine] rebuild: S1 unit=R$1.0", 10)) << console.text();
  ASSERT_TRUE(SimProcess::wait_until([&] { return !sim.get("/control/heartbeats").empty(); }, 10));
  ASSERT_TRUE(sim.wait_streams(1, 10));

  // Crashes arrive on the stream and go through the gates; with no browser the placement
  // fails and nothing is marked, while the poll and heartbeat keep running beside it.
  for (double v : {1.5, 2.5, 12.0}) sim.post("/control/crash", {{"value", v}});
  ASSERT_TRUE(
      SimProcess::wait_until([&] { return ctx->run.lock()->cfg_state.history_recent.size() == 3; }, 10))
      << console.text();
  EXPECT_TRUE(console.wait_for("  → click failed: CDP não conectado", 5)) << console.text();
  sim.post("/control/state", {{"unit_brl", 2}});
  EXPECT_TRUE(console.wait_for("[engine] rebuild: S1 unit=R$2.0", 10)) << console.text();

  // A payload that is not JSON is reported and the stream goes on.
  sim.post("/control/stream/raw", {{"text", "event: crash\ndata: {nope\n\n"}});
  EXPECT_TRUE(console.wait_for("evento de crash inválido ({nope) → ignorado", 5)) << console.text();
  sim.post("/control/crash", {{"value", 3.0}});
  EXPECT_TRUE(
      SimProcess::wait_until([&] { return ctx->run.lock()->cfg_state.history_recent.size() == 4; }, 10));

  ctx->stop->set();
  EXPECT_TRUE(workers_gone(ctx, 10));
  EXPECT_EQ(console.text().find(SimProcess::default_api_key()), std::string::npos);
}

// The cloud shows a new session's zeros only until the next heartbeat reports the engine's
// progress again. Pressed at any moment of the poll's cycle, the new session must reach the
// engine: the heartbeat may not run ahead of the poll and erase it.
TEST(WorkerThreads, NewSessionIsTakenWhereverItFallsInThePollCycle) {
  SimProcess sim(no_game());
  auto ctx = make_context(sim);
  // A cycle of one second instead of three; the new sessions fall at the same points of it.
  ctx->state_poll_interval = 1.0;
  ConsoleCapture console;
  std::thread(state_poll_loop, ctx).detach();
  std::thread(heartbeat_loop, ctx).detach();
  ASSERT_TRUE(console.wait_for("[engine] rebuild: S1 unit=R$1.0", 10)) << console.text();
  const auto polls = [&] { return sim.get("/control/requests?path=/api/v1/operator/state").size(); };
  const auto resets = [&] {
    const auto lines = console.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("[engine] nova sessão iniciada pelo dashboard → reset local") != std::string::npos;
    });
  };

  for (int after_poll_ms : {100, 330, 570, 800}) {
    SCOPED_TRACE("new session " + std::to_string(after_poll_ms) + " ms after a poll");
    {
      auto run = ctx->run.lock();
      run->engine->round_idx = 2;
      run->engine->daily_pnl = 3.0;
    }
    ASSERT_TRUE(SimProcess::wait_until(
        [&] {
          const Json hbs = sim.get("/control/heartbeats");
          return !hbs.empty() && hbs.back().at("current_round_idx") == 2;
        },
        10));
    const size_t seen = polls();
    ASSERT_TRUE(SimProcess::wait_until([&] { return polls() > seen; }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(after_poll_ms));
    const auto before = resets();
    sim.post("/control/new_session");
    EXPECT_TRUE(SimProcess::wait_until([&] { return resets() > before; }, 8)) << console.text();
    EXPECT_EQ(ctx->run.lock()->engine->round_idx, 0);
  }
  ctx->stop->set();
  EXPECT_TRUE(workers_gone(ctx, 10));
}

// A server (or a proxy) that keeps ending the stream as soon as it is open: the stream is
// reopened after a delay that grows, not in a tight loop, and stays open once the server
// lets it.
TEST(WorkerThreads, StreamEndedByTheServerIsReopenedAfterAGrowingDelay) {
  SimProcess sim(no_game());
  auto ctx = make_context(sim);
  ctx->run.lock()->state["enabled"] = false;
  sim.post("/control/stream/end", {{"for_ms", 3000}});
  ConsoleCapture console;
  std::thread(sse_loop, ctx).detach();
  ASSERT_TRUE(console.wait_for("reabrindo em 2.0s", 10)) << console.text();
  ASSERT_TRUE(sim.wait_streams(1, 15)) << console.text();
  const auto lines = console.lines();
  ASSERT_GE(lines.size(), 3u);
  const std::vector<std::string> first(lines.begin(), lines.begin() + 3);
  EXPECT_EQ(first, (std::vector<std::string>{"[sse] stream encerrado pelo servidor → reabrindo em 0.5s",
                                             "[sse] stream encerrado pelo servidor → reabrindo em 1.0s",
                                             "[sse] stream encerrado pelo servidor → reabrindo em 2.0s"}));
  EXPECT_LE(lines.size(), 5u) << console.text();
  EXPECT_LE(sim.get("/control/requests?path=/api/v1/stream").size(), 6u);

  ctx->stop->set();
  EXPECT_TRUE(workers_gone(ctx, 10));
}

// Crash events read together (they waited in the socket: a stall, a slow reader) are all
// settled and counted, in order, but only the newest may lead to a pair.
TEST(WorkerThreads, CrashesReadTogetherPlaceOnlyOnTheNewest) {
  SimProcess sim(no_game());
  auto ctx = make_context(sim);
  ConsoleCapture console;
  Json last_paused = nullptr;
  state_poll_once(*ctx, last_paused);  // builds the engine
  std::thread(sse_loop, ctx).detach();
  ASSERT_TRUE(sim.wait_streams(1, 10));
  sim.post("/control/stream/raw",
           {{"text",
             "event: crash\ndata: {\"value\": 1.1}\n\nevent: crash\ndata: {\"value\": 1.2}\n\n"
             "event: crash\ndata: {\"value\": 1.3}\n\n"}});
  ASSERT_TRUE(
      SimProcess::wait_until([&] { return ctx->run.lock()->cfg_state.history_recent.size() == 3; }, 10));
  ASSERT_TRUE(console.wait_for("  → click failed: CDP não conectado", 5)) << console.text();
  std::vector<std::string> acts;
  for (const auto& l : console.lines())
    if (l.find("atrasado") != std::string::npos || l.find("click failed") != std::string::npos)
      acts.push_back(l);
  ASSERT_EQ(acts.size(), 3u) << console.text();
  EXPECT_NE(acts[0].find("evento de crash atrasado (outro mais novo já chegou) → não aposta"),
            std::string::npos);
  EXPECT_NE(acts[1].find("evento de crash atrasado"), std::string::npos);
  EXPECT_EQ(acts[2], "  → click failed: CDP não conectado");
  EXPECT_EQ(ctx->run.lock()->cfg_state.history_recent, (std::deque<double>{1.1, 1.2, 1.3}));

  ctx->stop->set();
  EXPECT_TRUE(workers_gone(ctx, 10));
}

TEST(WorkerThreads, StreamFailureReconnectsAfterFiveSeconds) {
  SimProcess sim(no_game());
  auto ctx = make_context(sim);
  ctx->run.lock()->state["enabled"] = false;  // crashes are only counted as they arrive
  sim.post("/control/fail", {{"path", "/api/v1/stream"}, {"status", 500}, {"count", 1}});
  ConsoleCapture console;
  std::thread(sse_loop, ctx).detach();

  ASSERT_TRUE(console.wait_for("[sse] reconectando em 5s (", 10)) << console.text();
  ASSERT_TRUE(sim.wait_streams(1, 10));
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find(SimProcess::default_api_key()), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("/api/v1/stream"), std::string::npos) << lines[0];

  ctx->stop->set();
  EXPECT_TRUE(workers_gone(ctx, 10));
}

}  // namespace
}  // namespace quorvane::test
