// The crash handler's paths that need no browser: crashes passed by, the order in which
// the gates stop a crash, a failed watcher read, and the crash event's payload.
#include "crash_handler.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "console_log.h"
#include "game_page.h"
#include "journal.h"
#include "pair_settling_outcomes.h"
#include "pair_watch.h"
#include "run_events.h"
#include "run_listeners.h"
#include "run_notices.h"
#include "sim_process.h"
#include "state_values.h"
#include "strategy_engine.h"
#include "test_util.h"
#include "workers.h"

namespace quorvane::test {
namespace {

const Json TWO_ROWS =
    Json::array({{{"b1_stake", 1}, {"b1_target", 1.5}, {"b2_stake", 1}, {"b2_target", 3.0}},
                 {{"b1_stake", 2}, {"b1_target", 1.5}, {"b2_stake", 2}, {"b2_target", 3.0}}});

// A run with an engine and no browser; the cloud is out of reach, so every cloud request
// shows up as an "  network:" line.
class CrashHandlerTest : public ::testing::Test {
 protected:
  CrashHandlerTest() : clock(std::make_shared<ManualClock>(2024, 6, 3, 12, 0, 0)) {
    ctx.cloud_url = "http://127.0.0.1:" + std::to_string(free_port());
    ctx.api_key = "qvo_test_key";
    ctx.clock = clock;
    auto run = ctx.run.lock();
    run->engine = std::make_unique<StrategyEngine>(TWO_ROWS, Json(1.0));
    run->state = {{"enabled", true}, {"paused_reason", nullptr}};
    run->zgap_color = "green";
  }

  // The console lines with every "  network: ..." line replaced by "<network>".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : console.lines()) out.push_back(l.rfind("  network: ", 0) == 0 ? "<network>" : l);
    return out;
  }

  std::shared_ptr<ManualClock> clock;
  RunContext ctx;
  ConsoleCapture console;
};

// Switched off or paused, a crash leaves no trace -- except that a pair still out is settled
// on it (bookkeeping; its stakes are in the game whatever the switch says). No new pair.
TEST_F(CrashHandlerTest, DisabledOrPausedCrashesOnlySettleAPendingPair) {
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
      run->engine = std::make_unique<StrategyEngine>(TWO_ROWS, Json(1.0));
    }
    console.clear();
    handle_crash(ctx, 5.0);
    EXPECT_TRUE(console.lines().empty()) << c.name;

    ctx.run.lock()->engine->mark_bet_placed();
    handle_crash(ctx, 5.0);
    EXPECT_EQ(
        lines(),
        (std::vector<std::string>{
            "    [cashout peek err] CDP não conectado",
            "    ⚠️ página do jogo ilegível → liquidada pelo valor do crash (sem saldo da casa)",
            "[12:00:00] crash   5.00x → reset      round=1 pnl=R$+2.50  [RESOLVED]",
        }))
        << c.name;
    auto run = ctx.run.lock();
    EXPECT_TRUE(run->cfg_state.history_recent.empty()) << c.name;
    EXPECT_EQ(run->cfg_state.zgap_streak, 0) << c.name;
    EXPECT_FALSE(run->engine->bet_pending) << c.name;
    EXPECT_EQ(run->cfg_state.daily_bets_today, 0) << c.name;
  }

  // An empty pause reason is no pause.
  ctx.run.lock()->state = {{"enabled", true}, {"paused_reason", ""}};
  handle_crash(ctx, 5.0);
  EXPECT_EQ(ctx.run.lock()->cfg_state.history_recent.size(), 1u);
}

// A snapshot the poll has not renewed for a while may hide the off switch: no new pair on
// it, while a pair out is still settled.
TEST_F(CrashHandlerTest, StaleCloudSettlesButPlacesNothing) {
  struct Case {
    int failing_for_s;
    std::vector<std::string> after_settlement;
  };
  const Case cases[] = {
      {10, {"<network>", "  → click failed: CDP não conectado"}},
      {20, {"[12:00:00]   cloud inacessível há 20s (estado sem atualização) → não aposta"}},
  };
  for (const auto& c : cases) {
    {
      auto run = ctx.run.lock();
      run->engine = std::make_unique<StrategyEngine>(TWO_ROWS, Json(1.0));
      run->engine->mark_bet_placed();
      run->poll_failing_since = std::chrono::steady_clock::now() - std::chrono::seconds(c.failing_for_s);
    }
    console.clear();
    handle_crash(ctx, 3.5);
    std::vector<std::string> want = {
        "    [cashout peek err] CDP não conectado",
        "    ⚠️ página do jogo ilegível → liquidada pelo valor do crash (sem saldo da casa)",
        "[12:00:00] crash   3.50x → reset      round=1 pnl=R$+2.50  [RESOLVED]",
    };
    want.insert(want.end(), c.after_settlement.begin(), c.after_settlement.end());
    EXPECT_EQ(lines(), want) << c.failing_for_s;
    EXPECT_FALSE(ctx.run.lock()->engine->bet_pending);
  }
}

TEST_F(CrashHandlerTest, HistoryKeepsTheNewestThirty) {
  {
    // A long timer cooldown stops each crash before the cloud is asked.
    auto run = ctx.run.lock();
    run->state["cooldown_mode"] = "timer";
    run->cfg_state.cooldown_active = true;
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

TEST_F(CrashHandlerTest, FailedWatcherReadSettlesByTheCrashValue) {
  {
    auto run = ctx.run.lock();
    run->engine->mark_bet_placed();
    run->cfg_state.misses_consec = 2;
  }
  handle_crash(ctx, 3.5);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "    [cashout peek err] CDP não conectado",
                "    ⚠️ página do jogo ilegível → liquidada pelo valor do crash (sem saldo da casa)",
                "[12:00:00] crash   3.50x → reset      round=1 pnl=R$+2.50  [RESOLVED]",
                "<network>",  // the z-gap request; the stored green lets it through
                "  → click failed: CDP não conectado",
            }));
  auto run = ctx.run.lock();
  EXPECT_EQ(run->cfg_state.misses_consec, 0);
  EXPECT_EQ(run->cfg_state.daily_bets_today, 0);
  EXPECT_FALSE(run->engine->bet_pending);
}

// The newest gate record of a journal: "gate: reason".
std::string newest_gate(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string v = "<none>";
  if (sqlite3_prepare_v2(db, "SELECT gate || ': ' || reason FROM gates ORDER BY id DESC LIMIT 1", -1, &st,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

TEST_F(CrashHandlerTest, GatesStopTheCrashInTheirOrder) {
  struct Case {
    const char* name;
    Json settings;
    long long bets_today;
    bool cooldown;
    std::vector<std::string> want;
    std::string record;  // the journal's gate record, head only
    int poll_failing_s = 0;
  };
  TempDir dir;
  const std::string journal_path = dir.path() + "/journal.sqlite3";
  ctx.journal = Journal::open(journal_path);
  ASSERT_TRUE(ctx.journal);
  const Json closed = {{"op_days", "7"}};  // a Monday
  auto with = [](Json a, const Json& b) {
    for (auto it = b.begin(); it != b.end(); ++it) a[it.key()] = it.value();
    return a;
  };
  const Json cap = {{"cap_diario_limit", 2}};
  const Json red = {{"zgap_color", "red"}};  // the run's known colour, not a snapshot member
  const Json observe = {{"observe_mode", "rounds"}, {"observe_n_rounds", 3}};
  const std::string window_line =
      "[12:00:00]   fora da janela (Mon 12:00; janela=None-None dias=7) → não aposta";
  const Case cases[] = {
      {"stale cloud first",
       closed,
       5,
       true,
       {"[12:00:00]   cloud inacessível há 30s (estado sem atualização) → não aposta"},
       "cloud_unreachable: cloud inacessível há 30s",
       30},
      {"cooldown first",
       closed,
       5,
       true,
       {"[12:00:00]   cooldown ativo (shadow 0/8) → não aposta"},
       "cooldown: cooldown ativo (shadow 0/8) → não aposta"},
      {"window before the cap",
       with(closed, cap),
       5,
       false,
       {window_line},
       "op_window: fora da janela (Mon 12:00; janela=None-None dias=7) → não aposta"},
      {"cap before the z-gap",
       with(cap, red),
       2,
       false,
       {"[12:00:00]   cap diário atingido (2/2) → desliga autoclick", "<network>",
        "[12:00:00]   falha desligando: <network>"},
       "daily_cap: cap diário atingido (2/2) → desliga autoclick | falha desligando: "},
      {"z-gap before observe",
       with(red, observe),
       1,
       false,
       {"<network>", "[12:00:00]   z-gap=red → não aposta (skipped=1)"},
       "zgap: z-gap=red → não aposta (skipped=1)"},
      {"observe last",
       observe,
       1,
       false,
       {"<network>", "[12:00:00]   OBSERVE rounds 1/3 → não aposta"},
       "observe_tail: OBSERVE rounds 1/3 → não aposta"},
  };
  for (const auto& c : cases) {
    {
      auto run = ctx.run.lock();
      run->state = with({{"enabled", true}}, c.settings);
      run->zgap_color = run->state.value("zgap_color", Json("green"));
      run->state.erase("zgap_color");
      run->cfg_state = SessionCounters{};
      run->cfg_state.daily_bets_today = c.bets_today;
      run->cfg_state.cooldown_active = c.cooldown;
      run->engine->skipped = 0;
      run->poll_failing_since.reset();
      if (c.poll_failing_s > 0)
        run->poll_failing_since = std::chrono::steady_clock::now() - std::chrono::seconds(c.poll_failing_s);
    }
    console.clear();
    handle_crash(ctx, 2.0);
    auto got = lines();
    // The switch-off's failure line carries the error text; compare its head only.
    for (auto& l : got)
      if (l.rfind("[12:00:00]   falha desligando: ", 0) == 0) l = "[12:00:00]   falha desligando: <network>";
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(ctx.run.lock()->cfg_state.history_recent.size(), 1u) << c.name;
    ctx.journal->flush();
    EXPECT_EQ(newest_gate(journal_path).substr(0, c.record.size()), c.record) << c.name;
  }
  ctx.journal.reset();
}

// ---- the handler against a scripted game page and the simulated cloud ----

namespace pagefake {

// A game page that answers from a script and can run something between the two panel
// calls (a poll landing while the bets are being placed).
class ScriptedPage : public GamePage {
 public:
  PanelProgramming set_panel(int idx, double stake, double target, int, int) override {
    calls.push_back("set_panel " + std::to_string(idx) + " " + fixed(stake, 2) + "@" + fixed(target, 2));
    if (idx == 1 && between) between();
    if (idx == 1 && raise_p1) throw std::runtime_error("ws-error: closed");
    const bool ok = idx == 0 ? ok0 : ok1;
    PanelProgramming r;
    r.ok = ok;
    r.mode_after = PanelMode::manual;
    if (ok)
      r.jitter_ms = 500;
    else
      r.msg = "aposta ja em curso (Cancelar)";
    return r;
  }
  CashoutArming arm_cashout(int idx, double target, double stake) override {
    calls.push_back("arm " + std::to_string(idx) + " " + fixed(stake, 2) + "@" + fixed(target, 2));
    return CashoutArming{arm_fn ? arm_fn(idx) : true};
  }
  std::optional<std::vector<double>> read_recent_crashes() override { return recent; }
  std::optional<std::string> read_balance() override {
    if (!balance_fn) return std::nullopt;
    calls.push_back("balance");
    return balance_fn();
  }
  CashoutPeek peek_cashout_state(int idx) override {
    calls.push_back("peek " + std::to_string(idx));
    if (peek_fn) return peek_fn(idx);
    // A bet the game took (queued for its round, then flown), with no cash-out.
    CashoutPeek p;
    p.found = true;
    p.button = queued ? ButtonState::queued : ButtonState::bet;
    p.watcher = WatcherState{};
    p.watcher->bet = queued ? WatcherBet::queued : WatcherBet::ended;
    p.watcher->accepted = true;
    p.click = BetClickState::fired;
    return p;
  }
  QueuedBetCancel cancel_queued_bet(int idx) override {
    calls.push_back("withdraw " + std::to_string(idx));
    return QueuedBetCancel{withdraw_ok};
  }
  bool reload_game() override {
    calls.push_back("reload");
    return true;
  }
  uint64_t frame_generation() const override { return frame; }
  std::vector<std::string> missing_page_items() override { return missing; }
  bool ensure_game_frame() override {
    ++ensures;
    return game_at_hand;
  }
  BetCancel cancel_bet_click(int idx) override {
    calls.push_back("cancel " + std::to_string(idx));
    if (!cancel_state) throw std::runtime_error("CDP não conectado");
    return BetCancel{*cancel_state};
  }

  bool ok0 = true, ok1 = true, raise_p1 = false;
  bool withdraw_ok = true;   // a queued bet can be taken back
  bool game_at_hand = true;  // false: the page in use is not the game's (it has not opened yet)
  int ensures = 0;
  uint64_t frame = 0;   // the game frame at hand; a reload gives a new one
  bool queued = false;  // the bet buttons show a bet waiting for the next round
  std::optional<BetClickState> cancel_state = BetClickState::cancelled;  // none: the call fails
  std::function<void()> between;
  std::function<CashoutPeek(int)> peek_fn;                 // answers the peeks in place of `queued` when set
  std::function<bool(int)> arm_fn;                         // answers the armings when set
  std::function<std::optional<std::string>()> balance_fn;  // the house balance; none: no selector
  std::optional<std::vector<double>> recent;               // the game's recent crashes, newest first
  std::vector<std::string> missing;                        // what betting needs that the page does not show
  std::vector<std::string> calls;
};

}  // namespace pagefake

// The run as the start-up leaves it, the cloud simulated (no game), the page scripted.
class HandlerWithPageTest : public ::testing::Test {
 protected:
  HandlerWithPageTest()
      : sim(no_game()),
        page(std::make_shared<pagefake::ScriptedPage>()),
        clock(std::make_shared<ManualClock>(2024, 6, 3, 12, 0, 0)) {
    ctx.cloud_url = sim.cloud_url();
    ctx.api_key = SimProcess::default_api_key();
    ctx.stop = std::make_shared<StopFlag>();
    ctx.clock = clock;
    ctx.page = page;
    ctx.run.lock()->state = ctx.cloud().get_operator_state();
    poll();  // builds the engine
  }
  static SimProcess::Options no_game() {
    SimProcess::Options o;
    o.game = false;
    return o;
  }
  void poll() { state_poll_once(ctx, last_paused); }
  // Puts the engine on row 1 with a P&L of -6 and tells the cloud, as a running operator.
  void progress() {
    {
      auto run = ctx.run.lock();
      run->engine->round_idx = 1;
      run->engine->daily_pnl = -6.0;
    }
    heartbeat_once(ctx);
  }
  std::string resolved_line() const {
    for (const auto& l : console.lines())
      if (l.find("[RESOLVED]") != std::string::npos) return l;
    return "";
  }
  // A fresh engine on row 0 with nothing out, and fresh session counters.
  void fresh_run() {
    auto run = ctx.run.lock();
    run->engine->reset();
    run->engine->bet_pending = false;
    run->cfg_state = SessionCounters{};
    run->refusal_hold = false;
  }
  // The house balance the page shows: `readings` in turn, the last one from then on; none
  // when empty (a house without a balance selector).
  void show_balances(std::vector<std::string> readings) {
    balances_ = std::move(readings);
    balance_reads_ = 0;
    page->balance_fn = nullptr;
    if (balances_.empty()) return;
    page->balance_fn = [this]() -> std::optional<std::string> {
      return balances_[std::min(balance_reads_++, balances_.size() - 1)];
    };
  }
  bool has_line(const std::string& want) const {
    for (const auto& l : console.lines())
      if (l == want) return true;
    return false;
  }

  SimProcess sim;
  std::shared_ptr<pagefake::ScriptedPage> page;
  std::shared_ptr<ManualClock> clock;
  RunContext ctx;
  Json last_paused = nullptr;
  ConsoleCapture console;
  std::vector<std::string> balances_;
  size_t balance_reads_ = 0;
};

// A change from the dashboard that lands between the two panel calls never changes what
// was placed: the pair of row 1 (R$2 + R$2) is settled as placed, then the change applies.
TEST_F(HandlerWithPageTest, ChangeDuringPlacementKeepsThePlacedPair) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* resolved_pnl;  // -6 - 4: no change resets the P&L under a pair out
    const char* after;         // a line printed once the pair is settled
  };
  const Json s1 = SimProcess::default_tenants()["tenants"][0]["strategies"][0];
  const Json s3 = {
      {"code", "S3"},
      {"schedule",
       Json::array({{{"b1_stake", 5}, {"b1_target", 2.0}, {"b2_stake", 5}, {"b2_target", 4.0}}})}};
  const Case cases[] = {
      {"unit",
       [&] {
         sim.post("/control/state", {{"unit_brl", 2}});
       },
       "-10.00", "\n[engine] rebuild: S1 unit=R$2.0"},
      {"strategy",
       [&] {
         sim.post("/control/strategies", {{"strategies", Json::array({s1, s3})}});
         sim.post("/control/state", {{"strategy", "S3"}});
       },
       "-10.00", "\n[engine] rebuild: S3 unit=R$1.0"},
      {"new session", [&] { sim.post("/control/new_session"); }, "-10.00",
       "[12:00:00] [engine] nova sessão aplicada após resolução da rodada anterior → reset local"},
      {"daily reset",
       [&] {
         clock->advance(86400);
         auto_reset_daily_once(ctx);
       },
       "-10.00", "\n[engine] auto-reset diário aplicado (2024-06-04) — P&L, ciclos, cap zerados"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.post("/control/strategies", {{"strategies", Json::array({s1})}});
    sim.post("/control/state", {{"unit_brl", 1}, {"strategy", "S1"}, {"auto_reset_daily", true}});
    {
      auto run = ctx.run.lock();
      run->engine = nullptr;
      run->session_reset_pending = false;
      run->cfg_state = SessionCounters{};
      run->cfg_state.last_reset_date = clock->format("%Y-%m-%d");
    }
    poll();
    progress();
    page->calls.clear();
    page->between = [&] {
      c.change();
      poll();
    };
    console.clear();
    handle_crash(ctx, 1.0);  // places row 1
    page->between = nullptr;
    EXPECT_EQ(page->calls[0], "set_panel 0 2.00@1.50");
    EXPECT_EQ(page->calls[2], "arm 0 2.00@1.50");
    ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);

    handle_crash(ctx, 1.0);  // both lost
    EXPECT_NE(resolved_line().find("pnl=R$" + std::string(c.resolved_pnl) + "  [RESOLVED]"),
              std::string::npos)
        << resolved_line();
    EXPECT_TRUE(has_line(c.after));
  }
}

// All or nothing: when one panel fails, the other's scheduled click is called off; a click
// that cannot be called off is booked alone, counted and watched.
TEST_F(HandlerWithPageTest, HalfPairIsCalledOffOrBookedAlone) {
  struct Case {
    const char* name;
    bool ok0, ok1, raise_p1;
    std::optional<BetClickState> cancel_state;  // none: the cancel call fails
    std::vector<std::string> calls;
    long long bets;
    const char* resolved_pnl;  // after the next crash at 1.00 (both targets missed)
  };
  const Case cases[] = {
      {"P1 skipped, P0 called off",
       true,
       false,
       false,
       BetClickState::cancelled,
       {"set_panel 0 1.00@1.50", "set_panel 1 1.00@3.00", "cancel 0"},
       0,
       nullptr},
      {"P1 skipped, P0 already clicked",
       true,
       false,
       false,
       BetClickState::fired,
       {"set_panel 0 1.00@1.50", "set_panel 1 1.00@3.00", "cancel 0", "arm 0 1.00@1.50"},
       1,
       "-1.00"},
      {"P0 skipped, cancel of P1 fails",
       false,
       true,
       false,
       std::nullopt,
       {"set_panel 0 1.00@1.50", "set_panel 1 1.00@3.00", "cancel 1", "arm 1 1.00@3.00"},
       1,
       "-1.00"},
      {"P1 raises, P0 called off",
       true,
       true,
       true,
       BetClickState::cancelled,
       {"set_panel 0 1.00@1.50", "set_panel 1 1.00@3.00", "cancel 0"},
       0,
       nullptr},
      {"both fail",
       false,
       false,
       false,
       BetClickState::cancelled,
       {"set_panel 0 1.00@1.50", "set_panel 1 1.00@3.00"},
       0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto run = ctx.run.lock();
      run->engine->reset();
      run->engine->bet_pending = false;
      run->cfg_state = SessionCounters{};
    }
    page->ok0 = c.ok0;
    page->ok1 = c.ok1;
    page->raise_p1 = c.raise_p1;
    page->cancel_state = c.cancel_state;
    page->calls.clear();
    console.clear();
    handle_crash(ctx, 1.0);
    EXPECT_EQ(page->calls, c.calls);
    EXPECT_EQ(ctx.run.lock()->cfg_state.daily_bets_today, c.bets);
    EXPECT_EQ(ctx.run.lock()->engine->bet_pending, c.bets == 1);
    if (!c.resolved_pnl) {
      EXPECT_TRUE(has_line("    bet NÃO marcado como pending (algum painel falhou)"));
      continue;
    }
    // Only the placed panel's watcher is read; its lone stake is what the P&L books.
    page->ok0 = page->ok1 = false;
    page->calls.clear();
    handle_crash(ctx, 1.0);
    EXPECT_EQ(page->calls.at(0), c.ok0 ? "peek 0" : "peek 1");
    EXPECT_NE(page->calls.at(1), c.ok0 ? "peek 1" : "peek 0");
    EXPECT_NE(resolved_line().find("pnl=R$" + std::string(c.resolved_pnl) + "  [RESOLVED]"),
              std::string::npos)
        << resolved_line();
  }
}

// While the engine cannot follow the cloud, the pending pair is still settled and nothing
// new is placed, with one line per crash.
TEST_F(HandlerWithPageTest, EngineThatCannotFollowTheCloudHoldsBack) {
  handle_crash(ctx, 1.0);
  ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);
  sim.post("/control/state", {{"strategy", "NOPE"}});
  poll();
  page->calls.clear();
  console.clear();
  handle_crash(ctx, 1.0);
  handle_crash(ctx, 1.0);
  EXPECT_EQ(page->calls, (std::vector<std::string>{"peek 0", "peek 1"}));
  EXPECT_NE(resolved_line(), "");
  EXPECT_TRUE(has_line("[12:00:00]   engine não segue a cloud (strategy desconhecida: NOPE) → não aposta"));
  EXPECT_FALSE(ctx.run.lock()->engine->bet_pending);
}

// While the game is not at hand (not opened yet, or its frame gone), the pending pair is still
// settled and nothing is placed on a page that is not the game.
TEST_F(HandlerWithPageTest, NothingIsPlacedWhileTheGameIsNotAtHand) {
  handle_crash(ctx, 1.0);
  ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);
  page->game_at_hand = false;
  page->calls.clear();
  handle_crash(ctx, 1.0);
  handle_crash(ctx, 1.0);
  EXPECT_EQ(page->calls, (std::vector<std::string>{"peek 0", "peek 1"}));
  EXPECT_EQ(page->ensures, 3);
  EXPECT_NE(resolved_line(), "");
  EXPECT_FALSE(ctx.run.lock()->engine->bet_pending);
  EXPECT_EQ(ctx.run.lock()->cfg_state.daily_bets_today, 1);

  page->game_at_hand = true;
  page->calls.clear();
  handle_crash(ctx, 1.0);
  ASSERT_FALSE(page->calls.empty());
  EXPECT_EQ(page->calls[0].rfind("set_panel 0 ", 0), 0u) << "the game back, the next pair goes on";
}

// A new session waiting for a pair that a rebuild replaces is not left waiting for ever: a
// later new session from the dashboard is seen again.
TEST_F(HandlerWithPageTest, RebuildClearsTheWaitingNewSession) {
  progress();
  handle_crash(ctx, 1.0);  // places row 1
  sim.post("/control/new_session");
  poll();
  sim.post("/control/state", {{"unit_brl", 2}});
  poll();
  ASSERT_TRUE(ctx.run.lock()->session_reset_pending);
  console.clear();
  handle_crash(ctx, 1.0);  // settles, rebuilds, stops
  EXPECT_TRUE(has_line("\n[engine] rebuild: S1 unit=R$2.0"));
  EXPECT_FALSE(ctx.run.lock()->session_reset_pending);
  EXPECT_FALSE(ctx.run.lock()->engine->bet_pending);

  // Progress on the new engine, reported; then the dashboard starts a new session again.
  handle_crash(ctx, 1.0);
  handle_crash(ctx, 1.0);  // row 0 lost: round 2, P&L -4
  heartbeat_once(ctx);
  sim.post("/control/new_session");
  console.clear();
  poll();
  EXPECT_TRUE(has_line("\n[engine] nova sessão solicitada — aguardando rodada atual resolver..."));
}

// A pair whose bets the game queued for the following round is settled at the crash of the
// round it rode; still queued a round later, it is withdrawn and given up.
TEST_F(HandlerWithPageTest, QueuedPairWaitsForTheRoundItRides) {
  handle_crash(ctx, 1.0);  // places row 0
  page->queued = true;
  page->calls.clear();
  console.clear();
  handle_crash(ctx, 1.0);  // the bets have not flown
  EXPECT_EQ(page->calls, (std::vector<std::string>{"peek 0", "peek 1"}));
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"[12:00:00]   aposta P0+P1 ainda na fila do jogo → "
                                                       "liquida na rodada em que voar; não aposta"}));
  EXPECT_TRUE(ctx.run.lock()->engine->bet_pending);
  EXPECT_EQ(ctx.run.lock()->engine->daily_pnl, 0.0);

  page->queued = false;
  console.clear();
  handle_crash(ctx, 1.0);  // the round it rode: settled, then the next pair
  EXPECT_NE(resolved_line().find("pnl=R$-2.00  [RESOLVED]"), std::string::npos) << resolved_line();
  EXPECT_EQ(ctx.run.lock()->cfg_state.daily_bets_today, 2);

  // Queued at two crashes in a row: withdrawn in the page and given up.
  page->queued = true;
  handle_crash(ctx, 1.0);
  page->calls.clear();
  console.clear();
  handle_crash(ctx, 1.0);
  EXPECT_EQ(page->calls, (std::vector<std::string>{"peek 0", "peek 1", "cancel 0", "withdraw 0", "cancel 1",
                                                   "withdraw 1"}));
  EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                 "[12:00:00]   aposta P0+P1 ainda na fila após outra rodada → abandonada (P0 "
                                 "cancelada, P1 cancelada); não aposta"}));
  EXPECT_FALSE(ctx.run.lock()->engine->bet_pending);
}

// A pair split by the queue: one bet rode, the other is still queued a round later. The queued one
// is withdrawn and the one that rode is booked; one that cannot be withdrawn may still ride, so
// the pair waits, nothing booked.
TEST_F(HandlerWithPageTest, SplitQueuedPairBooksTheBetThatRode) {
  struct Case {
    const char* name;
    bool withdraw_ok;
    const char* resolved;  // the settlement's P&L, or "" when the pair is still out
    const char* line;
  };
  for (const Case& c : std::vector<Case>{
           {"withdrawn", true, "pnl=R$-1.00  [RESOLVED]",
            "[12:00:00]   aposta P1 ainda na fila após outra rodada → abandonada (P1 cancelada); não aposta"},
           {"not withdrawn", false, "",
            "[12:00:00]   ⚠️ aposta P1 ainda na fila após outra rodada (P1 não cancelada) → o par "
            "espera "
            "a "
            "rodada em que voar; não aposta"},
       }) {
    SCOPED_TRACE(c.name);
    fresh_run();
    ctx.run.lock()->pending = PendingPair{};
    page->withdraw_ok = c.withdraw_ok;
    page->queued = false;
    page->peek_fn = nullptr;
    handle_crash(ctx, 1.0);  // places row 0
    page->queued = true;
    handle_crash(ctx, 1.0);  // both queued: held
    ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);
    // P0 rode this round and was lost; P1 is still queued.
    page->peek_fn = [&](int idx) {
      CashoutPeek p;
      p.found = true;
      p.button = idx == 1 ? ButtonState::queued : ButtonState::bet;
      p.watcher = WatcherState{};
      p.watcher->bet = idx == 1 ? WatcherBet::queued : WatcherBet::ended;
      p.watcher->accepted = true;
      p.click = BetClickState::fired;
      return p;
    };
    console.clear();
    handle_crash(ctx, 1.0);
    EXPECT_TRUE(has_line(c.line)) << console.text();
    if (*c.resolved) {
      EXPECT_NE(resolved_line().find(c.resolved), std::string::npos) << console.text();
    } else {
      EXPECT_EQ(resolved_line(), "");
      EXPECT_TRUE(ctx.run.lock()->engine->bet_pending);
    }
  }
}

// The watcher's record of a cash-out button that left the cash-out state at once after a click at
// `mult`.
CashoutLeft left_at(double mult) {
  CashoutLeft l;
  l.mult = mult;
  l.since_ms = 20;
  l.quiet_ms = 0;
  l.confirm_ms = 300;
  l.resolution = 0.01;
  return l;
}

// A watcher's click at `mult` for the target 1.5.
WatcherReading clicked_at(double mult) {
  WatcherReading r;
  r.clicked = true;
  r.mult = mult;
  r.target = PageNumber{1.5, "1.5"};
  r.left = left_at(mult);
  return r;
}

// A watcher's peek: what the button offers, the multiplier it last read in the flight, and its
// click when it clicked.
CashoutPeek peek_record(ButtonState button, std::optional<double> flight_mult,
                        std::optional<double> clicked = {}) {
  CashoutPeek p;
  p.found = true;
  p.button = button;
  p.watcher = WatcherState{};
  p.watcher->bet = clicked                          ? WatcherBet::clicked
                   : button == ButtonState::cashout ? WatcherBet::flight
                                                    : WatcherBet::ended;
  p.watcher->target = 1.5;
  p.watcher->accepted = true;
  p.watcher->flight_mult = flight_mult;
  if (clicked) p.result = clicked_at(*clicked);
  return p;
}

// A crash event that comes late finds the pair's bets in a later round: still flying there, or
// already cashed there at a multiplier this crash never reached. The pair waits for the crash of
// the round it rode and is settled with its watchers' results; a finished round the page has not
// redrawn yet (a frozen cash-out) is settled at once.
TEST_F(HandlerWithPageTest, PairRidingALaterRoundWaitsForItsCrash) {
  const std::string held =
      "[12:00:00]   aposta P0+P1 voa numa rodada seguinte → liquida no crash dessa rodada; não aposta";
  struct Case {
    const char* name;
    double crash;
    std::function<CashoutPeek(int, int)> peek;  // (panel, peeks of it so far)
    bool holds;
  };
  const std::vector<Case> cases = {
      // Rising in flight: the next read shows a higher multiplier.
      {"in flight", 2.5, [](int, int n) { return peek_record(ButtonState::cashout, 1.05 + 0.01 * n); }, true},
      // The page shows the cash-out past this crash's value.
      {"in flight past the crash", 1.0, [](int, int) { return peek_record(ButtonState::cashout, 1.2); },
       true},
      // A cash-out that stays on screen and never moves is a flight all the same.
      {"in flight, frozen", 2.5, [](int, int) { return peek_record(ButtonState::cashout, 1.1); }, true},
      // Cashed in a later flight above the value of this one (a crash at 1.00).
      {"cashed later", 1.0, [](int, int) { return peek_record(ButtonState::bet, 1.5, 1.5); }, true},
      // Its flight ended at 1.04 with no cash-out, and this round reached P0's target.
      {"ended later", 7.86, [](int, int) { return peek_record(ButtonState::bet, 1.04); }, true},
      // A round too short to watch: the bet went from the queue to the end.
      {"ended later, unseen", 2.0, [](int, int) { return peek_record(ButtonState::bet, std::nullopt); },
       true},
      // The finished round, redrawn after two reads: settled now, P0 lost at 1.20.
      {"not redrawn yet", 1.2,
       [](int, int n) { return peek_record(n < 2 ? ButtonState::cashout : ButtonState::bet, 1.2); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto run = ctx.run.lock();
      run->engine->bet_pending = false;
      run->engine->daily_pnl = 0.0;
      run->engine->round_idx = 0;
    }
    page->peek_fn = nullptr;
    handle_crash(ctx, 1.0);  // places row 0
    ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);
    std::map<int, int> peeks;
    page->peek_fn = [&](int idx) { return c.peek(idx, peeks[idx]++); };
    page->calls.clear();
    console.clear();
    handle_crash(ctx, c.crash);
    if (!c.holds) {
      EXPECT_NE(resolved_line().find("pnl=R$-2.00  [RESOLVED]"), std::string::npos) << resolved_line();
      continue;
    }
    EXPECT_EQ(console.lines(), std::vector<std::string>{held});
    EXPECT_TRUE(ctx.run.lock()->engine->bet_pending);
    EXPECT_EQ(ctx.run.lock()->engine->daily_pnl, 0.0);
    for (const auto& call : page->calls) EXPECT_EQ(call.rfind("peek", 0), 0u) << call;

    // The round it rode crashes at 2.00; both watchers cashed P0's target there.
    page->peek_fn = [](int) { return peek_record(ButtonState::bet, 1.5, 1.5); };
    console.clear();
    handle_crash(ctx, 2.0);
    EXPECT_NE(resolved_line().find("crash   2.00x"), std::string::npos) << resolved_line();
    EXPECT_NE(resolved_line().find("pnl=R$+1.00  [RESOLVED]"), std::string::npos) << resolved_line();
    EXPECT_FALSE(has_line(held));
  }
}

// A pair found in a later round by its multiplier alone waits one crash, not for ever: a
// watcher that misreads cannot stop the run.
TEST_F(HandlerWithPageTest, PairHeldByItsMultiplierWaitsOnce) {
  handle_crash(ctx, 1.0);  // places row 0
  page->peek_fn = [](int) { return peek_record(ButtonState::bet, 1.5, 1.5); };
  handle_crash(ctx, 1.2);
  EXPECT_TRUE(ctx.run.lock()->engine->bet_pending);
  console.clear();
  handle_crash(ctx, 1.2);
  // A cash-out seen in a flight this crash does not belong to is not confirmed: without a house
  // balance it counts as clicked, and a line says so; the run goes on.
  EXPECT_TRUE(has_line(
      "    ⚠️ P0: saque visto numa rodada que não é a deste crash; a página não diz se a casa o "
      "aceitou → conta como sacado @ 1.50× (sem saldo da casa)"));
  EXPECT_NE(resolved_line().find("pnl=R$+1.00  [RESOLVED]"), std::string::npos) << resolved_line();
  EXPECT_EQ(ctx.run.lock()->cfg_state.daily_bets_today, 2);  // and the next pair went
}

// A cash-out click counts only when its button left the cash-out state while the round still
// flew. The crash value tells: one well above the last multiplier the watcher read means the
// flight went on after the button turned back; one at that multiplier means the crash turned it.
TEST(CashoutJudgement, ButtonLeavingTheCashoutIsReadAgainstTheCrash) {
  using Kind = PanelOutcome::Kind;
  struct Case {
    const char* name;
    std::optional<CashoutLeft> left;  // the watcher's record of the change
    double crash;
    Kind kind;
  };
  // The last reading, how long before the change it first showed, how long after the click the
  // button still offered the cash-out, and the climb's pace: 1.00 `base_ms` earlier (0: unknown).
  auto left = [](double mult, int since_ms, int quiet_ms, int base_ms = 0, double resolution = 0.01) {
    CashoutLeft l;
    l.mult = mult;
    l.since_ms = since_ms;
    l.quiet_ms = quiet_ms;
    l.confirm_ms = 300;
    l.resolution = resolution;
    l.step_ms = 20;
    if (base_ms) {
      l.base = 1.0;
      l.base_ms = base_ms;
    }
    return std::optional<CashoutLeft>(l);
  };
  // A flight that took 3466 ms to reach 8x (the simulator's fast clock): 0.06 % a millisecond.
  const Case cases[] = {
      {"left at once, flight went on", left(1.5, 20, 0, 676), 2.0, Kind::cashed},
      {"left at once, crash within the margin", left(1.5, 20, 0, 676), 1.55, Kind::unconfirmed},
      {"clicked at the crash", left(1.5, 20, 20, 676), 1.5, Kind::unconfirmed},
      {"ignored, offered to the crash", left(7.85, 20, 2500, 3434), 8.0, Kind::lost},
      {"ignored, the page a little behind the flight", left(7.7, 40, 2500, 3402), 8.0, Kind::lost},
      {"ignored for the answer time, then the crash", left(1.6, 20, 300, 783), 1.62, Kind::lost},
      {"left well before the crash", left(4.0, 20, 900, 2310), 4.4, Kind::cashed},
      {"no pace: 5 %", left(1.5, 20, 0), 1.6, Kind::cashed},
      {"no pace, within 5 %", left(1.5, 20, 0), 1.56, Kind::unconfirmed},
      {"coarse reading of a small stake", left(1.5, 20, 0, 0, 0.1), 1.6, Kind::unconfirmed},
      {"crash of another round", left(1.5, 20, 0, 676), 1.2, Kind::unconfirmed},
      {"no record of the change", std::nullopt, 5.0, Kind::unconfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CashoutPeek peek;
    peek.found = true;
    peek.watcher = WatcherState{};
    peek.watcher->accepted = true;
    peek.result = clicked_at(1.5);
    peek.result->left = c.left;
    const PanelOutcome o = read_outcome(peek, c.crash);
    EXPECT_EQ(static_cast<int>(o.kind), static_cast<int>(c.kind));
    if (o.kind == Kind::cashed || o.kind == Kind::unconfirmed) EXPECT_EQ(o.mult, 1.5);
    if (o.kind == Kind::lost) EXPECT_EQ(o.message, "");
  }
  // A refusal the game showed is a loss whatever the crash.
  CashoutPeek refused;
  refused.found = true;
  refused.watcher = WatcherState{};
  refused.watcher->accepted = true;
  refused.result = clicked_at(1.5);
  refused.result->left = left(1.5, 20, 0);
  refused.result->refused = true;
  refused.result->refusal = "saque recusado";
  const PanelOutcome o = read_outcome(refused, 5.0);
  EXPECT_EQ(static_cast<int>(o.kind), static_cast<int>(Kind::lost));
  EXPECT_EQ(o.message, "saque recusado");

  // Clicked again after a click the game left unanswered (a page slow to redraw): the house paid
  // the first or the last, so only one made at the same multiplier and not refused is known; a
  // button that went on offering the cash-out after the last click until the crash took none.
  struct Again {
    const char* name;
    double first, last;
    bool last_refused;
    int quiet_ms;  // how long the button still offered the cash-out after the last click
    double crash;
    Kind kind;
    std::optional<double> mult;
  };
  const Again again[] = {
      {"moved on between the clicks", 1.74, 1.76, false, 0, 5.0, Kind::unconfirmed, 1.74},
      {"the last refused", 1.5, 1.5, true, 0, 5.0, Kind::unconfirmed, 1.5},
      {"moved on, the last refused", 1.74, 1.76, true, 0, 5.0, Kind::unconfirmed, 1.74},
      {"both at one multiplier", 1.5, 1.5, false, 0, 5.0, Kind::cashed, 1.5},
      {"offered to the crash after every click", 1.5, 1.6, false, 2500, 1.62, Kind::lost, std::nullopt},
      {"refused, offered to the crash", 1.5, 1.6, true, 2500, 1.62, Kind::lost, std::nullopt},
  };
  for (const auto& c : again) {
    SCOPED_TRACE(c.name);
    CashoutPeek peek = refused;
    peek.result = clicked_at(c.last);
    peek.result->left = left(c.last, 20, c.quiet_ms, 783);
    peek.result->unanswered = c.first;
    peek.result->refused = c.last_refused;
    const PanelOutcome a = read_outcome(peek, c.crash);
    EXPECT_EQ(static_cast<int>(a.kind), static_cast<int>(c.kind));
    EXPECT_EQ(a.mult, c.mult);
  }
}

// A placed bet's peek as the watcher leaves it: whether the game showed it accepted, the bet
// click's state and what the button showed then, the cash-out click and whether the house took it.
struct SeenBet {
  bool accepted = true;
  BetClickState click = BetClickState::fired;
  const char* click_seen = nullptr;
  const char* refusal = nullptr;  // the game's message while the bet was not accepted
  std::optional<double> cashed;   // the watcher's cash-out click
  bool booked = true;             // the house took that click
  const char* cashout_refusal = nullptr;
  bool watcher = true;  // false: no watcher on the page (reloaded)
};

CashoutPeek seen_peek(const SeenBet& b) {
  CashoutPeek p;
  p.found = true;
  p.button = ButtonState::bet;
  if (b.watcher) {
    p.watcher = WatcherState{};
    p.watcher->bet = b.cashed ? WatcherBet::clicked : WatcherBet::ended;
    p.watcher->accepted = b.accepted;
    if (b.refusal) p.watcher->refusal = b.refusal;
  }
  if (b.cashed) {
    p.result = clicked_at(*b.cashed);
    p.result->refused = !b.booked;
    if (b.cashout_refusal) p.result->refusal = b.cashout_refusal;
  }
  p.click = b.click;
  if (b.click_seen) p.click_seen = b.click_seen;
  return p;
}

// The pair of row 0 (R$1@1.5 + R$1@3.0) is settled by what the page showed of each bet: a bet
// the game never showed accepted does not count (no P&L, the row stays, the cap does not count
// it), a read watcher without a booked cash-out lost, and only a page that could not be read
// falls back, to the house balance's change when there is one, to the crash value otherwise.
TEST_F(HandlerWithPageTest, PairIsSettledByWhatThePageSaw) {
  const std::string refused0 = "    ⚠️ a casa recusou a aposta de P0 (saldo insuficiente) → não conta";
  const std::string refused1 = "    ⚠️ a casa recusou a aposta de P1 (sem mensagem) → não conta";
  struct Case {
    const char* name;
    SeenBet p0, p1;
    double crash;
    std::vector<std::string> balances;  // house balance readings in order; empty: no selector
    const char* resolved;               // the [RESOLVED] line's tail; null: nothing booked
    long long bets_today;
    std::vector<std::string> lines;  // lines that must be there
  };
  SeenBet refused{false, BetClickState::fired, nullptr, "saldo insuficiente"};
  SeenBet refused_quiet{false};
  SeenBet skipped{false, BetClickState::skipped, "Cancelar"};
  SeenBet p0_cashed;
  p0_cashed.cashed = 1.5;
  SeenBet p0_not_taken = p0_cashed;
  p0_not_taken.booked = false;
  p0_not_taken.cashout_refusal = "saque recusado";
  SeenBet gone;
  gone.watcher = false;
  const std::vector<Case> cases = {
      {"both read, no click: both lost whatever the crash", {}, {}, 5.0, {}, "round=2 pnl=R$-2.00", 1, {}},
      {"P0 cashed, P1 lost",
       p0_cashed,
       {},
       2.0,
       {},
       "round=2 pnl=R$-0.50",
       1,
       {"    [P0 cashout] clicked @ 1.50× (target=1.5)"}},
      {"a cash-out the house did not take is lost",
       p0_not_taken,
       {},
       5.0,
       {},
       "round=2 pnl=R$-2.00",
       1,
       {"    [P0 cashout] ⚠️ saque não aceito pela casa (saque recusado) → perdida"}},
      {"both refused: nothing booked", refused, refused_quiet, 5.0, {}, nullptr, 0, {refused0, refused1}},
      {"both clicks skipped: nothing booked",
       skipped,
       skipped,
       5.0,
       {},
       nullptr,
       0,
       {"    ⚠️ clique de aposta de P0 não feito (botão: Cancelar) → não conta"}},
      {"P1 refused: P0 booked alone", {}, refused_quiet, 5.0, {}, "round=2 pnl=R$-1.00", 1, {refused1}},
      {"P0 refused, P1 cashed alone", refused, p0_cashed, 5.0, {}, "round=2 pnl=R$+0.50", 1, {refused0}},
      {"page unreadable, balance known: its change",
       gone,
       {},
       5.0,
       {"R$ 100,00", "R$ 101,50"},
       "round=2 pnl=R$+1.50",
       1,
       {"    página do jogo ilegível → liquidada pela mudança do saldo da casa (R$100.00 → R$101.50)"}},
      {"page unreadable, balance paid in full",
       gone,
       {},
       5.0,
       {"R$ 100,00", "R$ 102,50"},
       "round=1 pnl=R$+2.50",
       1,
       {}},
      {"page unreadable, no balance: the crash value",
       gone,
       {},
       5.0,
       {},
       "round=1 pnl=R$+2.50",
       1,
       {"    ⚠️ página do jogo ilegível → liquidada pelo valor do crash (sem saldo da casa)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    show_balances(c.balances);
    page->peek_fn = nullptr;
    page->ok0 = page->ok1 = true;
    handle_crash(ctx, 1.0);  // places row 0
    ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);
    page->peek_fn = [&](int idx) { return seen_peek(idx == 0 ? c.p0 : c.p1); };
    page->ok0 = page->ok1 = false;  // the next pair fails to program: this crash only settles
    console.clear();
    handle_crash(ctx, c.crash);
    if (c.resolved) {
      EXPECT_NE(resolved_line().find(c.resolved), std::string::npos) << resolved_line();
    } else {
      EXPECT_EQ(resolved_line(), "");
      auto run = ctx.run.lock();
      EXPECT_EQ(run->engine->round_idx, 0);
      EXPECT_EQ(run->engine->daily_pnl, 0.0);
    }
    EXPECT_EQ(ctx.run.lock()->cfg_state.daily_bets_today, c.bets_today);
    for (const auto& l : c.lines) EXPECT_TRUE(has_line(l)) << l;
  }
}

// An event the game's own list of recent crashes shows behind a newer round places nothing; a
// list that does not show it yet (the page draws the crash a moment later), shows it first, or
// is not there lets it place.
TEST_F(HandlerWithPageTest, EventBehindTheGamesRecentCrashesPlacesNothing) {
  using List = std::optional<std::vector<double>>;
  const struct {
    const char* name;
    List recent;
    bool places;
  } cases[] = {
      {"no list on the page", std::nullopt, true},
      {"an empty list", List(std::vector<double>{}), true},
      {"shown first", List({2.0, 1.5, 7.25}), true},
      {"shown first twice", List({2.0, 2.0}), true},
      {"not drawn yet", List({1.5, 7.25}), true},
      {"a newer round crashed since", List({1.31, 2.0, 1.5}), false},
      {"several newer rounds", List({1.31, 4.0, 1.01, 2.0}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    page->recent = c.recent;
    page->calls.clear();
    console.clear();
    handle_crash(ctx, 2.0);
    EXPECT_EQ(ctx.run.lock()->engine->bet_pending, c.places);
    EXPECT_EQ(
        has_line(
            "[12:00:00]   evento de crash atrasado (o jogo já mostra uma rodada mais nova) → não aposta"),
        !c.places);
  }
  page->recent.reset();
}

// The page could not be read and the house balance neither (the game's frame is loading
// again): the pair waits for the balance, at least two crashes and 30 s, placing nothing
// meanwhile, and is settled from its change once it is back; when it stays away the pair is
// given up, never settled by a guess.
TEST_F(HandlerWithPageTest, UnreadablePairWaitsForTheHouseBalance) {
  SeenBet gone;
  gone.watcher = false;
  auto wait_line = [](int seconds) {
    return "]   ⚠️ página do jogo ilegível e saldo da casa também → o par espera o saldo (há " +
           std::to_string(seconds) + "s); não aposta";
  };
  const std::string given_up =
      "    ⚠️ par abandonado sem liquidação (saldo da casa ilegível) → não conta";
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> at_crashes;  // the balance at each crash after the placement
    double seconds_between;                              // the run clock between those crashes
    const char* resolved;                                // in the [RESOLVED] line; null: nothing booked
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"back at the next crash",
       {std::nullopt, "R$ 101,50"},
       2.0,
       "round=2 pnl=R$+1.50",
       {wait_line(0),
        "    página do jogo ilegível → liquidada pela mudança do saldo da casa (R$100.00 → R$101.50)"}},
      {"back after three quick crashes (still under 30 s)",
       {std::nullopt, std::nullopt, std::nullopt, "R$ 98,00"},
       2.0,
       "round=2 pnl=R$-2.00",
       {wait_line(0), wait_line(2), wait_line(4)}},
      {"never back: given up after two crashes and 30 s",
       {std::nullopt, std::nullopt, std::nullopt},
       20.0,
       nullptr,
       {wait_line(0), wait_line(20), given_up}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    page->peek_fn = nullptr;
    page->ok0 = page->ok1 = true;
    std::optional<std::string> balance = "R$ 100,00";
    page->balance_fn = [&] { return balance; };
    handle_crash(ctx, 1.0);  // places row 0 with the balance known
    ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);
    page->peek_fn = [&](int) { return seen_peek(gone); };
    page->ok0 = page->ok1 = false;  // a next pair fails to program: the last crash only settles
    console.clear();
    for (size_t i = 0; i < c.at_crashes.size(); ++i) {
      balance = c.at_crashes[i];
      page->calls.clear();
      if (i > 0) clock->advance(c.seconds_between);
      handle_crash(ctx, 5.0);
      const bool last = i + 1 == c.at_crashes.size();
      // While it waits, the pair is out and nothing else is placed.
      EXPECT_EQ(ctx.run.lock()->engine->bet_pending, !last) << i;
      if (!last)
        for (const auto& call : page->calls) EXPECT_EQ(call.rfind("set_panel", 0), std::string::npos) << call;
    }
    if (c.resolved) {
      EXPECT_NE(resolved_line().find(c.resolved), std::string::npos) << resolved_line();
    } else {
      EXPECT_EQ(resolved_line(), "");
      EXPECT_EQ(ctx.run.lock()->engine->daily_pnl, 0.0);
    }
    // The lines after their time stamp: the clock moves between the crashes.
    const auto got = console.lines();
    for (const auto& want : c.lines)
      EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string& l) {
        return l.size() >= want.size() && l.compare(l.size() - want.size(), want.size(), want) == 0;
      })) << want;
    EXPECT_FALSE(has_line(
        "    ⚠️ página do jogo ilegível → liquidada pelo valor do crash (sem saldo da casa)"));
  }
}

// After a refusal no new pair goes until the house balance covers the next one (one line per
// crash saying why); without a readable balance, one try every fifth round. The row the house
// refused is the row placed once betting resumes.
TEST_F(HandlerWithPageTest, RefusalHoldsBackUntilTheBalanceCoversThePair) {
  SeenBet refused{false, BetClickState::fired, nullptr, "saldo insuficiente"};
  const std::string low_line =
      "[12:00:00]   casa recusou a última aposta; saldo R$1.00 não cobre o par de R$4.00 → não aposta";
  progress();  // row 1: R$2 + R$2
  ctx.run.lock()->engine->daily_pnl = 0.0;
  std::string balance = "R$ 5,00";
  page->balance_fn = [&]() -> std::optional<std::string> { return balance; };
  handle_crash(ctx, 1.0);  // places row 1
  ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);
  page->peek_fn = [&](int) { return seen_peek(refused); };
  balance = "R$ 1,00";
  page->calls.clear();
  console.clear();
  handle_crash(ctx, 1.0);  // refused: nothing booked, and no new pair
  EXPECT_TRUE(has_line(low_line));
  EXPECT_EQ(std::count(page->calls.begin(), page->calls.end(), "set_panel 0 2.00@1.50"), 0);
  for (int i = 0; i < 3; ++i) handle_crash(ctx, 1.0);
  const auto held = console.lines();
  EXPECT_EQ(std::count(held.begin(), held.end(), low_line), 4);
  {
    auto run = ctx.run.lock();
    EXPECT_EQ(run->engine->round_idx, 1);
    EXPECT_EQ(run->engine->daily_pnl, 0.0);
    EXPECT_EQ(run->cfg_state.daily_bets_today, 0);
    EXPECT_FALSE(run->engine->bet_pending);
  }
  balance = "R$ 11,00";  // the player tops the balance up
  page->peek_fn = nullptr;
  page->calls.clear();
  handle_crash(ctx, 1.0);
  ASSERT_FALSE(page->calls.empty());
  EXPECT_NE(std::find(page->calls.begin(), page->calls.end(), "set_panel 0 2.00@1.50"), page->calls.end());
  EXPECT_TRUE(has_line("[12:00:00]   saldo da casa R$11.00 cobre o par de R$4.00 → volta a apostar"));
  EXPECT_TRUE(ctx.run.lock()->engine->bet_pending);

  // Refused again, now without a readable balance: the next try goes five rounds after the
  // last, the crash that showed the refusal and three more held.
  page->peek_fn = [&](int) { return seen_peek(refused); };
  page->balance_fn = nullptr;
  console.clear();
  handle_crash(ctx, 1.0);
  EXPECT_TRUE(has_line("    ⚠️ a casa recusou a aposta de P0 (saldo insuficiente) → não conta"));
  page->peek_fn = nullptr;
  page->calls.clear();
  for (int i = 0; i < 3; ++i) handle_crash(ctx, 1.0);
  EXPECT_TRUE(page->calls.empty());
  EXPECT_TRUE(
      has_line("[12:00:00]   casa recusou a última aposta; saldo ilegível, nova tentativa em 1 rodada(s) → "
               "não aposta"));
  handle_crash(ctx, 1.0);
  EXPECT_NE(std::find(page->calls.begin(), page->calls.end(), "set_panel 0 2.00@1.50"), page->calls.end());
}

// A watcher that does not arm: its panel's click is called off (the other bet goes alone), or,
// when the click already went, a second arming watches it; a bet left unwatched was lost when the
// game showed it taken.
TEST_F(HandlerWithPageTest, FailedArmingCallsOffOrWatchesAgain) {
  struct Case {
    const char* name;
    BetClickState cancel_state;
    bool second_arming_works;
    std::vector<std::string> calls;
    const char* resolved;  // after a crash at 5.00 with neither watcher clicking
  };
  const Case cases[] = {
      {"called off: P0 alone",
       BetClickState::cancelled,
       false,
       {"set_panel 0 1.00@1.50", "set_panel 1 1.00@3.00", "arm 0 1.00@1.50", "arm 1 1.00@3.00", "cancel 1"},
       "round=2 pnl=R$-1.00"},
      {"clicked: armed again",
       BetClickState::fired,
       true,
       {"set_panel 0 1.00@1.50", "set_panel 1 1.00@3.00", "arm 0 1.00@1.50", "arm 1 1.00@3.00", "cancel 1",
        "arm 1 1.00@3.00"},
       "round=2 pnl=R$-2.00"},
      // Nobody could cash P1 out: the game showed it taken, so it was lost, whatever the crash.
      {"clicked, unwatched: lost",
       BetClickState::fired,
       false,
       {"set_panel 0 1.00@1.50", "set_panel 1 1.00@3.00", "arm 0 1.00@1.50", "arm 1 1.00@3.00", "cancel 1",
        "arm 1 1.00@3.00"},
       "round=2 pnl=R$-2.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    int p1_arms = 0;
    page->arm_fn = [&](int idx) {
      const bool on = idx == 0 || (p1_arms++ > 0 && c.second_arming_works);
      return on;
    };
    page->cancel_state = c.cancel_state;
    page->ok0 = page->ok1 = true;
    page->calls.clear();
    handle_crash(ctx, 1.0);
    EXPECT_EQ(page->calls, c.calls);
    page->arm_fn = nullptr;
    page->ok0 = page->ok1 = false;
    console.clear();
    handle_crash(ctx, 5.0);
    EXPECT_NE(resolved_line().find(c.resolved), std::string::npos) << resolved_line();
  }
}

// The game frame is replaced while the pair flies (the player's reload): the watchers are armed
// again in the new frame for the bets it shows, and the pair is cashed out as planned. A bet
// nobody could watch is never booked by the crash value: the house balance decides; without one
// it was lost when the new frame showed it flying, and nothing is booked when nothing tells.
TEST_F(HandlerWithPageTest, PairOutAcrossANewGameFrame) {
  auto fresh_frame = [](ButtonState button) {
    CashoutPeek p;
    p.found = true;
    p.button = button;
    return p;
  };
  auto clicked = [](int idx) {
    CashoutPeek p = peek_record(ButtonState::bet, idx == 0 ? 1.5 : 3.0, idx == 0 ? 1.5 : 3.0);
    p.watcher->target = idx == 0 ? 1.5 : 3.0;
    return p;
  };
  struct Case {
    const char* name;
    ButtonState shown;                  // the bets' buttons in the new frame
    bool arms;                          // whether the new frame takes the watchers
    bool between_crashes;               // the new frame is seen before the crash
    std::vector<std::string> balances;  // the house balance; empty: none shown
    const char* resolved;               // null: nothing booked
    std::vector<std::string> lines;     // among the lines
  };
  const Case cases[] = {
      {"watchers armed again, both cash out",
       ButtonState::cashout,
       true,
       true,
       {},
       "round=1 pnl=R$+2.50",
       {"  ↻ frame novo do jogo com o par no ar → saque rearmado P0@1.5× | P1@3.0×"}},
      {"seen only at the crash, armed again",
       ButtonState::cashout,
       true,
       false,
       {},
       "round=1 pnl=R$+2.50",
       {"  ↻ frame novo do jogo com o par no ar → saque rearmado P0@1.5× | P1@3.0×"}},
      {"flying, cannot be watched: lost",
       ButtonState::cashout,
       false,
       true,
       {},
       "round=2 pnl=R$-2.00",
       {"    ⚠️ P0: saque não armado no frame novo → liquida pelo saldo da casa, se houver"}},
      {"not shown, no balance: nothing booked",
       ButtonState::bet,
       true,
       true,
       {},
       nullptr,
       {"    ⚠️ P0: o frame novo não mostra a aposta → liquida pelo saldo da casa, se houver",
        "    ⚠️ P0+P1: ninguém pôde sacar do alvo ao crash e a casa não mostra saldo → par não "
        "registrado; "
        "a "
        "rodada segue"}},
      {"not shown, the balance tells",
       ButtonState::bet,
       true,
       true,
       {"R$ 100,00", "R$ 98,00"},
       "round=2 pnl=R$-2.00",
       {"    página do jogo ilegível → liquidada pela mudança do saldo da casa (R$100.00 → R$98.00)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    show_balances(c.balances);
    page->frame = 0;
    page->peek_fn = nullptr;
    page->arm_fn = nullptr;
    page->ok0 = page->ok1 = true;
    handle_crash(ctx, 1.0);  // places row 0: P0 1.00@1.5, P1 1.00@3.0
    page->ok0 = page->ok1 = false;
    ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);

    // The player reloads: a new frame, no watcher in it.
    page->frame = 1;
    page->peek_fn = [&](int) { return fresh_frame(c.shown); };
    page->arm_fn = [&](int) { return c.arms; };
    bool armed = false;
    page->calls.clear();
    console.clear();
    if (c.between_crashes) {
      keep_pair_watched(ctx, true);
      keep_pair_watched(ctx, true);  // once per new frame
      armed = c.arms && c.shown != ButtonState::bet;
      // Armed once; a bet the frame shows but that cannot be armed is tried again at each look.
      EXPECT_EQ(std::count(page->calls.begin(), page->calls.end(), "arm 0 1.00@1.50"),
                c.shown == ButtonState::bet ? 0
                : c.arms                    ? 1
                                            : 2);
    }
    // The round crashes at 5.00, past both targets. Re-armed watchers clicked both.
    page->peek_fn = [&](int idx) {
      if (armed || (!c.between_crashes && c.arms && c.shown != ButtonState::bet &&
                    std::count(page->calls.begin(), page->calls.end(), "arm 0 1.00@1.50") > 0))
        return clicked(idx);
      return fresh_frame(c.shown == ButtonState::cashout ? ButtonState::cashout : ButtonState::bet);
    };
    if (c.shown == ButtonState::cashout && !c.arms)
      page->peek_fn = [&](int) { return fresh_frame(ButtonState::bet); };  // the flight is over
    handle_crash(ctx, 5.0);
    for (const auto& l : c.lines) EXPECT_TRUE(has_line(l)) << l;
    auto run = ctx.run.lock();
    EXPECT_FALSE(run->engine->bet_pending);
    if (c.resolved) {
      EXPECT_NE(resolved_line().find(c.resolved), std::string::npos) << resolved_line();
    } else {
      EXPECT_EQ(resolved_line(), "");
      EXPECT_EQ(run->engine->round_idx, 0) << "its row stays";
      EXPECT_EQ(run->engine->daily_pnl, 0.0);
    }
  }
}

// A cash-out that stays on screen through two crashes is a frozen page: at the third the house
// page is reloaded with one line, and the pair settled from the house balance's change, or given
// up when there is no balance to tell.
TEST_F(HandlerWithPageTest, FrozenCashoutEndsInAReload) {
  const std::string reload_line =
      "[12:00:00]   ⚠️ saque de P0 parado há 2 crashes → recarrega a página da casa";
  struct Case {
    const char* name;
    std::vector<std::string> balances;  // empty: no selector
    const char* resolved;               // null: given up
    const char* line;
  };
  const Case cases[] = {
      {"balance known",
       {"R$ 100,00", "R$ 99,50"},
       "round=2 pnl=R$-0.50",
       "    página do jogo ilegível → liquidada pela mudança do saldo da casa (R$100.00 → R$99.50)"},
      {"no balance",
       {},
       nullptr,
       "    ⚠️ par abandonado sem liquidação (saldo da casa ilegível) → não conta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    show_balances(c.balances);
    page->peek_fn = nullptr;
    page->ok0 = page->ok1 = true;
    handle_crash(ctx, 1.0);  // places row 0
    page->ok0 = page->ok1 = false;
    page->peek_fn = [](int idx) {
      return idx == 0 ? peek_record(ButtonState::cashout, std::nullopt)
                      : peek_record(ButtonState::bet, std::nullopt);
    };
    page->calls.clear();
    console.clear();
    handle_crash(ctx, 5.0);
    handle_crash(ctx, 5.0);
    EXPECT_TRUE(ctx.run.lock()->engine->bet_pending) << "held for two crashes";
    EXPECT_FALSE(has_line(reload_line));
    handle_crash(ctx, 5.0);
    EXPECT_TRUE(has_line(reload_line));
    EXPECT_EQ(std::count(page->calls.begin(), page->calls.end(), "reload"), 1);
    EXPECT_TRUE(has_line(c.line)) << c.line;
    EXPECT_FALSE(ctx.run.lock()->engine->bet_pending);
    if (c.resolved) {
      EXPECT_NE(resolved_line().find(c.resolved), std::string::npos) << resolved_line();
    } else {
      EXPECT_EQ(resolved_line(), "");
    }
  }
}

// A rehearsal never acts on the page: its pairs are booked as placed and settled by the
// watcher's rule (the first shown multiplier 0.03 below the target, at least 1.05, that the
// flight got past); the cap holds it back without switching the operator off on the cloud.
TEST_F(HandlerWithPageTest, RehearsalBooksVirtualPairsWithoutTouchingTheGame) {
  ctx.rehearsal = true;
  ctx.run.lock()->state["cap_diario_limit"] = 3;
  struct Step {
    double crash;
    const char* resolved;  // the settlement line's tail; empty: nothing pending
  };
  const Step steps[] = {
      {2.00, ""},
      {1.47, "→ advance    round=2 pnl=R$-2.00  [RESOLVED]"},  // 1.47 is the click point: too late
      {1.48, "→ cycle_end  round=1 pnl=R$-3.06  [RESOLVED]"},  // P0 cashes 2 × 1.47, P1 loses 2
      {2.98, ""},                                              // a lost cycle rests one crash
      {9.00, "→ reset      round=1 pnl=R$-0.62  [RESOLVED]"},  // 1.47 and 2.97; then the cap
  };
  for (const auto& step : steps) {
    console.clear();
    handle_crash(ctx, step.crash);
    bool found = false;
    for (const auto& l : console.lines())
      if (l.find("[RESOLVED]") != std::string::npos) {
        found = true;
        EXPECT_NE(l.find(step.resolved), std::string::npos) << step.crash << ": " << l;
      }
    EXPECT_EQ(found, *step.resolved != '\0') << step.crash;
  }
  EXPECT_TRUE(page->calls.empty()) << page->calls.front();
  EXPECT_TRUE(has_line("[12:00:00]   cap diário atingido (3/3) → ensaio não aposta mais hoje"));
  EXPECT_EQ(ctx.cloud().get_operator_state().at("enabled"), true);
  EXPECT_EQ(ctx.run.lock()->cfg_state.daily_bets_today, 3);
}

// ---- the run's events ----

// One event in a few words, for comparing sequences.
std::string event_words(const RunEvent& e) {
  if (const auto* g = std::get_if<GateEvent>(&e))
    return std::string("gate ") + gate_name(g->verdict.gate) + (g->verdict.allows ? " open" : " held");
  if (const auto* r = std::get_if<BetRefused>(&e))
    return std::string(r->skipped ? "skipped P" : "refused P") + std::to_string(r->panel) + " " + r->message;
  if (const auto* p = std::get_if<PairSettled>(&e)) return std::string("settled ") + outcome_word(p->outcome);
  if (const auto* b = std::get_if<BalanceChecked>(&e))
    return std::string("balance ") + (b->outcome.mismatch ? "mismatch" : "agrees");
  if (std::holds_alternative<CapSwitchOff>(e)) return "switch-off";
  if (const auto* p = std::get_if<PairProgrammed>(&e)) return "programmed " + std::to_string(p->pair_id);
  if (const auto* a = std::get_if<PairArmed>(&e)) return "armed " + std::to_string(a->pair_id);
  return "other";
}

// Keeps every event it hears, in order.
struct RecordingSink : RunEventSink {
  void on_event(const RunEvent& e) override { words.push_back(event_words(e)); }
  std::vector<std::string> words;
};

// Every crash's gates report their verdicts in the order they are asked, open ones too; a refused
// pair reports its refusals before the gate it leads to, which holds the next crash.
TEST_F(HandlerWithPageTest, ARunsEventsReachARecordingSinkInOrder) {
  auto rec = std::make_shared<RecordingSink>();
  ctx.events.add(rec);
  SeenBet refused{false, BetClickState::fired, nullptr, "saldo insuficiente"};
  progress();  // row 1: R$2 + R$2
  std::string balance = "R$ 5,00";
  page->balance_fn = [&]() -> std::optional<std::string> { return balance; };
  handle_crash(ctx, 1.0);  // places row 1
  ASSERT_TRUE(ctx.run.lock()->engine->bet_pending);
  const std::vector<std::string> open_gates = {"gate stale_event open",     "gate cloud_unreachable open",
                                               "gate bad_state_value open", "gate engine_mismatch open",
                                               "gate cooldown open",        "gate op_window open",
                                               "gate daily_cap open",       "gate zgap open",
                                               "gate observe_tail open",    "gate max_stake open",
                                               "gate page_mismatch open",   "gate refused open"};
  std::vector<std::string> placed = open_gates;
  placed.insert(placed.end(), {"programmed 1", "armed 1"});
  EXPECT_EQ(rec->words, placed);

  rec->words.clear();
  page->peek_fn = [&](int) { return seen_peek(refused); };
  balance = "R$ 1,00";
  handle_crash(ctx, 1.0);  // both refused: nothing booked, and no new pair
  std::vector<std::string> want = {"refused P0 saldo insuficiente", "refused P1 saldo insuficiente",
                                   "balance agrees"};
  want.insert(want.end(), open_gates.begin(), open_gates.end() - 1);
  want.push_back("gate refused held");
  EXPECT_EQ(rec->words, want);
}

// The journal's gate reasons and the notifications come from the events, not from the console's
// words: with every line reworded, the refusal is still notified and the held gate still has its
// reason in the journal.
TEST_F(HandlerWithPageTest, JournalAndNoticesHearEventsWhateverTheConsoleSays) {
  struct Reworded : RunEventSink {
    void on_event(const RunEvent&) override { console_print("(reworded)"); }
  };
  std::vector<Notice> notices;
  RunNotices notice_rules([] { return 0.0; });
  TempDir dir;
  const std::string journal_path = dir.path() + "/journal.sqlite3";
  ctx.journal = Journal::open(journal_path);
  ASSERT_TRUE(ctx.journal);
  ctx.events.reset({std::make_shared<Reworded>(), std::make_shared<JournalWriter>(ctx.journal),
                    std::make_shared<RunEventFunction>([&](const RunEvent& e) {
                      if (auto n = notice_rules.on_event(e)) notices.push_back(*n);
                    })});
  SeenBet refused{false, BetClickState::fired, nullptr, "saldo insuficiente"};
  progress();
  handle_crash(ctx, 1.0);  // places row 1
  page->peek_fn = [&](int) { return seen_peek(refused); };
  console.clear();
  handle_crash(ctx, 1.0);  // refused; no balance: the next pair waits a few rounds
  for (const auto& l : console.lines()) EXPECT_EQ(l.find("recusou"), std::string::npos) << l;
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, NoticeKind::BetRefused);
  EXPECT_EQ(notices[0].text, "⚠️ a casa recusou a aposta de P0 (saldo insuficiente) → não conta");
  ctx.journal->flush();
  EXPECT_EQ(
      newest_gate(journal_path),
      "refused: casa recusou a última aposta; saldo ilegível, nova tentativa em 4 rodada(s) → não aposta");
  ctx.journal.reset();
}

// Events the run told, in their console words, for the checks below.
struct EventRecorder : RunEventSink {
  void on_event(const RunEvent& e) override {
    std::lock_guard<std::mutex> lk(mu);
    if (const auto* g = std::get_if<GateEvent>(&e)) {
      if (!g->verdict.allows) held.push_back(gate_name(g->verdict.gate));
    } else if (const auto* m = std::get_if<PageMismatch>(&e)) {
      told.push_back("mismatch " + m->missing);
    } else if (std::holds_alternative<PageMatchesAgain>(e)) {
      told.push_back("matches again");
    } else if (const auto* c = std::get_if<CrashEventInvalid>(&e)) {
      told.push_back("invalid " + c->shown);
    } else if (const auto* s = std::get_if<CloudStopped>(&e)) {
      told.push_back(std::string(s->paused ? "paused " : "off ") + s->reason);
    }
  }
  std::mutex mu;
  std::vector<std::string> held, told;
};

size_t placements(const std::vector<std::string>& calls) {
  return static_cast<size_t>(std::count_if(
      calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("set_panel", 0) == 0; }));
}

// Placements that fail on a page without its bet buttons, while the frame answers, hold new pairs
// from the third: one warning, then one short gate line per crash and no placement, until the page
// shows everything again; then the run says so and bets at once.
TEST_F(HandlerWithPageTest, APageThatStopsMatchingHoldsUntilItMatchesAgain) {
  auto rec = std::make_shared<EventRecorder>();
  ctx.events.add(rec);
  page->ok0 = page->ok1 = false;
  page->missing = {"botão de aposta P0", "botão de aposta P1"};
  for (int i = 0; i < 3; ++i) handle_crash(ctx, 1.0);
  EXPECT_EQ(placements(page->calls), 6u) << "each of the three crashes tried both panels";
  EXPECT_EQ(rec->told, (std::vector<std::string>{"mismatch botão de aposta P0, botão de aposta P1"}));
  EXPECT_TRUE(has_line(
      "⚠️ a página do jogo não corresponde ao esperado (botão de aposta P0, botão de aposta P1) "
      "→ não aposta até voltar"));

  page->calls.clear();
  console.clear();
  handle_crash(ctx, 1.0);
  handle_crash(ctx, 1.0);
  EXPECT_EQ(placements(page->calls), 0u);
  EXPECT_EQ(rec->held, (std::vector<std::string>{"page_mismatch", "page_mismatch"}));
  EXPECT_EQ(
      console.lines(),
      (std::vector<std::string>{
          "[12:00:00]   página do jogo não corresponde (botão de aposta P0, botão de aposta P1) → não aposta",
          "[12:00:00]   página do jogo não corresponde (botão de aposta P0, botão de aposta P1) → não "
          "aposta"}));
  EXPECT_FALSE(ctx.run.lock()->engine->bet_pending);

  // A failure that is not the page's (the page shows everything) never counts towards a hold.
  page->missing.clear();
  page->ok0 = page->ok1 = true;
  handle_crash(ctx, 1.0);
  EXPECT_EQ(rec->told.back(), "matches again");
  EXPECT_EQ(placements(page->calls), 2u);
  EXPECT_TRUE(ctx.run.lock()->engine->bet_pending);
  EXPECT_EQ(ctx.run.lock()->page_misses, 0);
}

// A snapshot with a betting value that cannot be used holds new pairs, one line per crash naming
// the field and the value, until a sane one comes; its pause is obeyed at once all the same.
TEST_F(HandlerWithPageTest, UnusableCloudValuesHoldNewPairs) {
  const struct {
    const char* name;
    Json state;
    std::string line;  // the line's start after the time
  } cases[] = {
      {"text unit", {{"unit_brl", "abc"}}, "cloud mandou valor inválido: unit_brl=abc → não aposta"},
      {"negative unit", {{"unit_brl", -5}}, "cloud mandou valor inválido: unit_brl=-5"},
      {"zero unit", {{"unit_brl", 0}}, "cloud mandou valor inválido: unit_brl=0"},
      {"null unit", {{"unit_brl", nullptr}}, "cloud mandou valor inválido: unit_brl="},
      {"jitter above 10 s", {{"jitter_max_ms", 1e9}}, "cloud mandou valor inválido: jitter_max_ms="},
      {"jitter min above max",
       {{"jitter_min_ms", 5000}, {"jitter_max_ms", 100}},
       "cloud mandou valor inválido: jitter_min_ms="},
  };
  const Json sane = {{"unit_brl", 1}, {"jitter_min_ms", nullptr}, {"jitter_max_ms", nullptr}};
  for (const auto& c : cases) {
    fresh_run();
    sim.post("/control/state", c.state);
    poll();
    page->calls.clear();
    console.clear();
    handle_crash(ctx, 1.0);
    EXPECT_EQ(placements(page->calls), 0u) << c.name;
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].rfind("[12:00:00]   " + c.line, 0), 0u) << lines[0];
    sim.post("/control/state", sane);
    poll();
    handle_crash(ctx, 1.0);
    EXPECT_EQ(placements(page->calls), 2u) << c.name << ": bets again once the cloud is sane";
  }

  auto rec = std::make_shared<EventRecorder>();
  ctx.events.add(rec);
  sim.post("/control/state", {{"unit_brl", "abc"}, {"paused_reason", "manutenção"}});
  poll();
  poll();
  EXPECT_EQ(rec->told, (std::vector<std::string>{"paused manutenção"})) << "a pause is told once";
  EXPECT_TRUE(has_line("[12:00:00]   ⏸️ cloud pausou o operator (motivo: manutenção) → não aposta"));
  sim.post("/control/state", {{"unit_brl", 1}, {"paused_reason", nullptr}, {"enabled", false}});
  poll();
  EXPECT_EQ(rec->told.back(), "off ");
}

// A stake above the user's ceiling is never placed, and says so; so is every pair while the
// ceiling in config.json cannot be read.
TEST_F(HandlerWithPageTest, StakesAboveTheCeilingAreNotPlaced) {
  ctx.max_stake = MaxStake{1.5, ""};
  handle_crash(ctx, 1.0);  // row 0: R$1 + R$1
  EXPECT_EQ(placements(page->calls), 2u);
  handle_crash(ctx, 1.0);  // settles; row 1 is R$2 + R$2
  EXPECT_EQ(placements(page->calls), 2u);
  EXPECT_TRUE(has_line("[12:00:00]   aposta de R$2.00 acima do teto (max_stake_brl=R$1.50) → não aposta"));
  ctx.max_stake = max_stake_from(Json{{"max_stake_brl", "dez"}});
  ctx.run.lock()->engine->reset();
  handle_crash(ctx, 1.0);
  EXPECT_EQ(placements(page->calls), 2u);
  EXPECT_TRUE(has_line("[12:00:00]   config.json: max_stake_brl inválido (\"dez\") → não aposta"));
}

// Data of the stream that cannot be used settles and places nothing: it is told and journaled,
// and the newest usable event of the read is the one that places.
TEST_F(HandlerWithPageTest, UnusableCrashEventsAreSkipped) {
  auto rec = std::make_shared<EventRecorder>();
  ctx.events.add(rec);
  handle_crash_events(ctx, {R"({"value": 1.00})", "nope", R"({"value": -1})"}, false);
  EXPECT_EQ(placements(page->calls), 2u) << "1.00 is the newest usable event and places";
  EXPECT_EQ(rec->told, (std::vector<std::string>{"invalid nope", "invalid {\"value\": -1}"}));
  EXPECT_TRUE(has_line("evento de crash inválido (nope) → ignorado"));
  page->calls.clear();
  handle_crash_events(ctx, {R"({"value": "2.0"})", "{}", R"({"value": 1e999})"}, false);
  EXPECT_TRUE(page->calls.empty()) << "nothing settled, nothing placed";
  EXPECT_TRUE(ctx.run.lock()->engine->bet_pending);
}

}  // namespace
}  // namespace quorvane::test
