// The crash handler against the simulated house in a real headless Chromium: reading the
// watchers back, settling, the stops after a resolution, placing and arming both panels,
// and panels that fail.
#include "crash_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "brave_controller.h"
#include "chromium.h"
#include "sim_browser.h"
#include "sim_process.h"
#include "strategy_engine.h"
#include "test_util.h"
#include "workers.h"

namespace quorvane::test {
namespace {

Port9222Lock port_lock;

// {"busy": the number of bet buttons that show a bet waiting ("Cancelar"), or -1 without two
// buttons}.
const char* const BUSY_BUTTONS = R"((function () {
  var b = document.querySelectorAll('button.btn.bet');
  if (b.length < 2) return {busy: -1};
  return {busy: Array.prototype.filter.call(b, function (x) { return /cancelar/i.test(x.textContent); }).length};
})())";

class CrashHandlerBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SimProcess::Options o;
    o.game = false;  // the betting phase lasts until a test moves it on
    sim_ = new SimProcess(o);
    chrome_ = new HeadlessChromium(sim_->house_url());
    ASSERT_FALSE(wait_for_target_url("aviator-next", 20, "iframe").is_null());
    house_cfg_ = {{"url", sim_->house_url()}, {"wrapper_url_match", "/house/"}};
    brave_ = std::make_shared<BraveController>(sim_->house_url(), house_cfg_);
    ConsoleCapture quiet;
    ASSERT_TRUE(brave_->connect_target()) << quiet.text();
  }
  static void TearDownTestSuite() {
    brave_.reset();
    delete chrome_;
    delete sim_;
  }

  void SetUp() override {
    page(CLEAR_PAGE_ACTIONS);
    sim_->page({{"reset", true}});
    sim_->post("/control/game/reset_ledger");
    ASSERT_TRUE(SimProcess::wait_until([&] { return busy_buttons() == 0; }, 5));

    ctx_ = std::make_shared<RunContext>();
    ctx_->cloud_url = sim_->cloud_url();
    ctx_->api_key = SimProcess::default_api_key();
    ctx_->stop = std::make_shared<StopFlag>();
    ctx_->house = "VOREDA";
    ctx_->house_cfg = house_cfg_;
    ctx_->page = brave_;
    ctx_->clock = std::make_shared<ManualClock>(2024, 6, 3, 14, 5, 9);
    const Json strategies = ctx_->cloud().get_strategies();
    for (const auto& s : strategies.at("strategies"))
      ctx_->strats_by_code[s.at("code").get<std::string>()] = s;
    ctx_->run.lock()->state = ctx_->cloud().get_operator_state();
    Json last_paused = nullptr;
    ConsoleCapture quiet;
    state_poll_once(*ctx_, last_paused);  // builds the engine: S1, two rows, unit 1.0
    ASSERT_NE(ctx_->run.lock()->engine, nullptr) << quiet.text();
  }

  // Stops any worker a test started and waits until it has let go of the context.
  void TearDown() override {
    ctx_->stop->set();
    EXPECT_TRUE(SimProcess::wait_until([&] { return ctx_.use_count() == 1; }, 10));
  }

  static int busy_buttons() { return page(BUSY_BUTTONS).value("busy", -2); }
  static Json page(const std::string& expr) { return BraveController::extract_result(brave_->eval_js(expr)); }
  // A pair placed on the engine's row `row`, as an earlier crash would have left it: both bets
  // taken by the game and watched, neither cashed out yet.
  void pending_at(long long row) {
    page(R"(window.__sb_armD_0 = {bet: 'ended', accepted: true};
            window.__sb_armD_1 = {bet: 'ended', accepted: true}; true)");
    auto run = ctx_->run.lock();
    run->engine->round_idx = row;
    run->engine->mark_bet_placed();
  }
  size_t booked_bets() const { return sim_->ledger().at("bets").size(); }

  static SimProcess* sim_;
  static HeadlessChromium* chrome_;
  static std::shared_ptr<BraveController> brave_;
  static Json house_cfg_;
  std::shared_ptr<RunContext> ctx_;
  ConsoleCapture console_;
};

SimProcess* CrashHandlerBrowserTest::sim_ = nullptr;
HeadlessChromium* CrashHandlerBrowserTest::chrome_ = nullptr;
std::shared_ptr<BraveController> CrashHandlerBrowserTest::brave_;
Json CrashHandlerBrowserTest::house_cfg_;

// Each line matched against a pattern, in order.
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& patterns) {
  ASSERT_EQ(got.size(), patterns.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(std::regex_match(got[i], std::regex(patterns[i]))) << "line " << i << ": " << got[i];
}

std::string quote(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

TEST_F(CrashHandlerBrowserTest, SettlesWithTheWatchersResultsAndPlacesTheNextPair) {
  pending_at(0);
  page(R"(window.__sb_armR_0 = {clicked: true, mult: 1.52, target: 1.5, txt: 'Sacar 1,52 BRL',
                                debug: {last_mult: 1.52, ticks: 40},
                                left: {mult: 1.52, since_ms: 20, quiet_ms: 0, confirm_ms: 300, resolution: 0.01}};
          window.__sb_armR_1 = {timeout: true, target: 3, stake: 1, debug: {last_mult: 1.48, ticks: 2999}};
          true)");

  handle_crash(*ctx_, 1.75);

  expect_lines(console_.lines(),
               {
                   quote("    [P0 cashout] clicked @ 1.52× (target=1.5)"),
                   quote("    [P1 cashout] TIMEOUT — last_mult=1.48 ticks=2999"),
                   quote("[14:05:09] crash   1.75x → advance    round=2 pnl=R$-0.48  [RESOLVED]"),
                   quote("  → P0 R$2.00@1.5× (True mode=manual jitter=") + "\\d+" +
                       quote("ms) | P1 R$2.00@3.0× (True mode=manual jitter=") + "\\d+" + quote("ms)"),
                   quote("    armed P0@1.5× | P1@3.0× (sem jitter no saque)"),
               });
  {
    auto run = ctx_->run.lock();
    EXPECT_TRUE(run->engine->bet_pending);
    EXPECT_EQ(run->engine->pending_round_idx, 1);
    EXPECT_DOUBLE_EQ(run->engine->daily_pnl, 1.52 - 2.0);
    EXPECT_EQ(run->cfg_state.daily_bets_today, 1);
    EXPECT_EQ(run->cfg_state.history_recent.back(), 1.75);
  }
  // Both watchers run in the page, and the house books both bets after the click delay.
  EXPECT_EQ(brave_->peek_cashout_record(0).at("armed"), true);
  EXPECT_EQ(brave_->peek_cashout_record(1).at("armed"), true);
  EXPECT_EQ(brave_->peek_cashout_record(1).at("debug").at("target"), 3);
  ASSERT_TRUE(SimProcess::wait_until([&] { return booked_bets() == 2; }, 5));
  const Json ledger = sim_->ledger();
  for (const auto& bet : ledger.at("bets")) EXPECT_EQ(bet.at("stake"), 2.0);
}

TEST_F(CrashHandlerBrowserTest, NewSessionRequestedMeanwhileIsAppliedAfterTheResolution) {
  pending_at(0);
  ctx_->run.lock()->session_reset_pending = true;

  handle_crash(*ctx_, 1.2);

  EXPECT_EQ(console_.lines(),
            (std::vector<std::string>{
                "[14:05:09] crash   1.20x → advance    round=2 pnl=R$-2.00  [RESOLVED]",
                "[14:05:09] [engine] nova sessão aplicada após resolução da rodada anterior → "
                "reset local",
            }));
  auto run = ctx_->run.lock();
  EXPECT_EQ(run->session_reset_pending, false);
  EXPECT_EQ(run->engine->round_idx, 0);
  EXPECT_EQ(run->engine->daily_pnl, 0.0);
  EXPECT_FALSE(run->engine->bet_pending);
  EXPECT_EQ(run->cfg_state.daily_bets_today, 0);
  EXPECT_EQ(booked_bets(), 0u);
}

TEST_F(CrashHandlerBrowserTest, LostCycleStartsTheCooldownAndPlacesNothing) {
  ctx_->run.lock()->state["cooldown_n_misses"] = 1;
  pending_at(1);  // the last row

  handle_crash(*ctx_, 1.2);

  EXPECT_EQ(console_.lines(),
            (std::vector<std::string>{
                "[14:05:09] crash   1.20x → cycle_end  round=1 pnl=R$-4.00  [RESOLVED]",
                "[engine] cooldown SHADOW ativado (1 misses; precisa de ≥4 hits em 10 sinais)",
            }));
  {
    auto run = ctx_->run.lock();
    EXPECT_EQ(run->cfg_state.misses_consec, 1);
    EXPECT_TRUE(run->cfg_state.cooldown_active);
    EXPECT_FALSE(run->engine->bet_pending);
  }
  // The next crash meets the cooldown.
  console_.clear();
  handle_crash(*ctx_, 2.0);
  EXPECT_EQ(console_.lines(),
            (std::vector<std::string>{"[14:05:09]   cooldown ativo (shadow 0/8) → não aposta"}));
  EXPECT_EQ(booked_bets(), 0u);
}

TEST_F(CrashHandlerBrowserTest, FailedPanelsMarkNothingAndArmNothing) {
  struct Case {
    const char* name;
    Json switches;
    std::vector<std::string> want;  // patterns
    size_t booked;
  };
  const std::string not_found = "painéis nao encontrados (talvez Aposta esta desabilitada agora)";
  const Case cases[] = {
      {"both panels missing",
       {{"remove", "button.btn.bet"}},
       {
           quote("  → P0 R$1.00@1.5× (False mode=? jitter=Nonems) | P1 R$1.00@3.0× (False mode=? "
                 "jitter=Nonems)"),
           quote("    ⚠️ P0: " + not_found),
           quote("    ⚠️ P1: " + not_found),
           quote("    bet NÃO marcado como pending (algum painel falhou)"),
       },
       0},
      {"first panel stuck in Automático",
       {{"panel", 0}, {"auto", true}, {"sticky_auto", true}},
       {
           quote(
               "  → P0 R$1.00@1.5× (False mode=auto-still jitter=Nonems) | P1 R$1.00@3.0× (True mode=manual "
               "jitter=") +
               "\\d+" + quote("ms)"),
           quote("    ⚠️ P0: panel 0 nao em modo manual (auto-still) — pulando rodada pra evitar "
                 "Automático antigo"),
           quote(
               "    ⚠️ algum painel ficou em Automático — Spribe pode sacar em valor antigo. Próxima "
               "rodada "
               "tenta de novo."),
           quote("    aposta de P1 cancelada (o outro painel falhou)"),
           quote("    bet NÃO marcado como pending (algum painel falhou)"),
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->page({{"reset", true}});
    sim_->post("/control/game/reset_ledger");
    ASSERT_TRUE(SimProcess::wait_until([&] { return busy_buttons() == 0; }, 5));
    page(CLEAR_PAGE_ACTIONS);
    sim_->page(c.switches);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the page applies switches within ~50 ms
    console_.clear();

    handle_crash(*ctx_, 1.2);

    expect_lines(console_.lines(), c.want);
    {
      auto run = ctx_->run.lock();
      EXPECT_FALSE(run->engine->bet_pending);
      EXPECT_EQ(run->cfg_state.daily_bets_today, 0);
    }
    // The other panel's bet is called off before its click: the house books nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the longest click delay
    EXPECT_EQ(booked_bets(), c.booked);
  }
  sim_->page({{"reset", true}});
  ASSERT_TRUE(SimProcess::wait_until([&] { return busy_buttons() >= 0; }, 5));
  EXPECT_EQ(brave_->peek_cashout_record(0).at("armed"), false);
  EXPECT_EQ(brave_->peek_cashout_record(1).at("armed"), false);
}

// A lone bet whose click went before the other panel failed is booked alone and watched:
// the house and the operator agree on it.
TEST_F(CrashHandlerBrowserTest, LoneBetThatAlreadyWentIsBookedAndSettled) {
  {
    auto run = ctx_->run.lock();
    run->jitter_min_ms = 0;  // the click goes at once, before panel 1 is tried
    run->jitter_max_ms = 0;
  }
  sim_->page({{"panel", 1}, {"auto", true}, {"sticky_auto", true}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  handle_crash(*ctx_, 1.2);

  EXPECT_TRUE(console_.contains(
      "    ⚠️ aposta de P0 não pôde ser cancelada (fired) → registrada sozinha, com saque armado"))
      << console_.text();
  EXPECT_TRUE(console_.contains("    armed P0@1.5× (sem jitter no saque)")) << console_.text();
  {
    auto run = ctx_->run.lock();
    EXPECT_TRUE(run->engine->bet_pending);
    EXPECT_EQ(run->cfg_state.daily_bets_today, 1);
  }
  ASSERT_TRUE(SimProcess::wait_until([&] { return booked_bets() == 1; }, 3));

  // The flight ends below the target: the lone stake is lost on both sides.
  sim_->post("/control/game/next_crash", {{"value", 1.2}});
  sim_->post("/control/game/next_phase");
  ASSERT_TRUE(sim_->wait_phase("crashed", 20));
  ASSERT_TRUE(
      SimProcess::wait_until([&] { return sim_->ledger().at("bets").at(0).at("status") == "lost"; }, 5))
      << sim_->ledger().dump() << sim_->round().dump() << brave_->peek_cashout_record(0).dump();
  const Json ledger = sim_->ledger();  // the next pair's bets are not this round's
  console_.clear();
  handle_crash(*ctx_, 1.2);
  EXPECT_TRUE(console_.contains("[14:05:09] crash   1.20x → advance    round=2 pnl=R$-1.00  [RESOLVED]"))
      << console_.text();
  EXPECT_EQ(ledger.at("bets").size(), 1u);
  EXPECT_NEAR(ctx_->run.lock()->engine->daily_pnl, ledger.at("net").get<double>(), 0.005) << ledger.dump();
}

TEST_F(CrashHandlerBrowserTest, CrashFromTheStreamIsBetOn) {
  // An earlier test's round sends its crash event a moment after the round ends; let it go
  // out before this stream subscribes, or the handler settles this pair with it.
  const int event_delay = sim_->get("/control/game/config").value("crash_event_delay_ms", 150);
  std::this_thread::sleep_for(std::chrono::milliseconds(event_delay + 300));
  std::thread(sse_loop, ctx_).detach();
  ASSERT_TRUE(sim_->wait_streams(1, 10));
  sim_->post("/control/crash", {{"value", 4.2}});
  ASSERT_TRUE(console_.wait_for("    armed P0@1.5× | P1@3.0× (sem jitter no saque)", 10)) << console_.text();
  EXPECT_TRUE(console_.contains("  → P0 R$1.00@1.5× (True mode=manual")) << console_.text();
  EXPECT_TRUE(ctx_->run.lock()->engine->bet_pending) << console_.text();

  ASSERT_TRUE(SimProcess::wait_until([&] { return booked_bets() == 2; }, 5));
}

}  // namespace
}  // namespace quorvane::test
