// The day goes on after a restart: what the first engine takes up (the journal's progression,
// the cloud's report, or nothing when a reset applies since), read back from a real journal file.
#include "day_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "game_page.h"
#include "journal.h"
#include "journal_progress.h"
#include "left_pair.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

const Json SCHEDULE =
    Json::array({{{"b1_stake", 1}, {"b1_target", 1.5}, {"b2_stake", 1}, {"b2_target", 3.0}},
                 {{"b1_stake", 2}, {"b1_target", 1.5}, {"b2_stake", 2}, {"b2_target", 3.0}},
                 {{"b1_stake", 4}, {"b1_target", 1.5}, {"b2_stake", 4}, {"b2_target", 3.0}}});

EngineBuild build(const std::string& code = "S1", double unit = 2.0, const Json& schedule = SCHEDULE) {
  return EngineBuild{Json(code), schedule, unit};
}

SavedProgress saved(const std::string& day = "2026-12-17") {
  SavedProgress s;
  s.run_id = 3;
  s.day = day;
  s.at = day + " 20:40:01.123";
  s.progress.strategy = "S1";
  s.progress.unit = 2.0;
  s.progress.schedule = SCHEDULE.dump();
  s.progress.round_idx = 2;
  s.progress.daily_pnl = -24.0;
  s.progress.cycles_completed = 1;
  s.progress.cycles_lost = 0;
  s.progress.daily_bets = 7;
  s.progress.told_round = 1;  // the last heartbeat the cloud acknowledged
  s.progress.told_pnl = -8.0;
  return s;
}

// A run stopped before any heartbeat told the cloud of its progress.
SavedProgress untold() {
  SavedProgress s = saved();
  s.progress.told_round = 0;
  s.progress.told_pnl = 0.0;
  return s;
}

// The cloud echoes the last heartbeat: the same progress, unless the dashboard started a new
// session (zeros).
Json cloud(long long round, double pnl, bool auto_reset = false) {
  return Json{{"current_round_idx", round}, {"daily_pnl_brl", pnl}, {"auto_reset_daily", auto_reset}};
}

TEST(DayTakeUp, FromTheJournalUnlessAResetAppliesSince) {
  struct Case {
    const char* name;
    std::optional<SavedProgress> saved;
    EngineBuild want;
    Json st;
    bool rehearsal;
    TakeUp::From from;
    long long round, bets;
    double pnl;
    const char* line_start;
  };
  const Case cases[] = {
      {"same day, same strategy", saved(), build(), cloud(2, -24.0), false, TakeUp::From::journal, 2, 7,
       -24.0, "[engine] retomado do diário (2026-12-17 20:40:01): rodada 3 · P&L R$-24.00"},
      {"auto reset on, same day", saved(), build(), cloud(2, -24.0, true), false, TakeUp::From::journal, 2, 7,
       -24.0, "[engine] retomado do diário"},
      {"the dashboard's new session", saved(), build(), cloud(0, 0.0), false, TakeUp::From::nothing, 0, 0,
       0.0, "[engine] o diário tem progresso, mas a cloud abriu nova sessão"},
      {"cloud zeros it was never told otherwise: stale", untold(), build(), cloud(0, 0.0), false,
       TakeUp::From::journal, 2, 7, -24.0, "[engine] retomado do diário"},
      {"the daily reset's date", saved("2026-12-16"), build(), cloud(2, -24.0, true), false,
       TakeUp::From::nothing, 0, 0, 0.0, "[engine] diário de 2026-12-16 e auto-reset diário ligado"},
      {"another day without the daily reset goes on", saved("2026-12-16"), build(), cloud(2, -24.0), false,
       TakeUp::From::journal, 2, 7, -24.0, "[engine] retomado do diário"},
      {"another strategy: the day's bet count only", saved(), build("S2"), cloud(2, -24.0), false,
       TakeUp::From::count, 0, 7, 0.0, "[engine] diário é de outra strategy/unit"},
      {"another unit", saved(), build("S1", 3.0), cloud(2, -24.0), false, TakeUp::From::count, 0, 7, 0.0,
       "[engine] diário é de outra strategy/unit"},
      {"another schedule", saved(), build("S1", 2.0, Json::array({SCHEDULE[0]})), cloud(2, -24.0), false,
       TakeUp::From::count, 0, 7, 0.0, "[engine] diário é de outra strategy/unit"},
      {"no journal: the cloud's report", std::nullopt, build(), cloud(1, -4.0), false, TakeUp::From::cloud, 1,
       0, -4.0, "[engine] retomado da cloud (sem registro no diário): rodada 2 · P&L R$-4.00"},
      {"no journal, cloud at zero", std::nullopt, build(), cloud(0, 0.0), false, TakeUp::From::nothing, 0, 0,
       0.0, ""},
      {"no journal, cloud's row outside the schedule", std::nullopt, build(), cloud(9, -4.0), false,
       TakeUp::From::nothing, 0, 0, 0.0, ""},
      {"a rehearsal never takes real money's figures", std::nullopt, build(), cloud(1, -4.0), true,
       TakeUp::From::nothing, 0, 0, 0.0, ""},
      {"a rehearsal's own, whatever the cloud says", saved(), build(), cloud(0, 0.0), true,
       TakeUp::From::journal, 2, 7, -24.0, "[engine] retomado do diário"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TakeUp t = decide_take_up(c.saved, c.want, c.st, "2026-12-17", c.rehearsal);
    EXPECT_EQ(t.from, c.from);
    EXPECT_EQ(t.round_idx, c.round);
    EXPECT_EQ(t.daily_bets, c.bets);
    EXPECT_DOUBLE_EQ(t.daily_pnl, c.pnl);
    EXPECT_EQ(t.line.rfind(c.line_start, 0), 0u) << t.line;

    // Applied to a fresh engine, the heartbeat reports exactly what was taken up.
    RunShared d;
    d.engine = std::make_unique<StrategyEngine>(c.want.schedule, Json(c.want.unit));
    apply_take_up(d, t);
    EXPECT_EQ(d.engine->round_idx, c.round);
    EXPECT_DOUBLE_EQ(d.engine->daily_pnl, c.pnl);
    EXPECT_EQ(d.cfg_state.daily_bets_today, c.bets);
  }
}

// The journal keeps the progression and the pair out; what a later settlement or a later start
// did to that pair is read back with it.
TEST(DayTakeUp, ReadsBackTheLastProgressionOfItsKind) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  EXPECT_FALSE(read_saved_progress(path, false)) << "no file: nothing to take up";

  ProgressRecord p = saved().progress;
  OutPair out;
  out.pair_id = 4;
  out.row = 2;
  out.stake_p0 = 8;
  out.target_p0 = 1.5;
  out.stake_p1 = 8;
  out.target_p1 = 3.0;
  out.balance_before = 976.0;
  {
    auto j = Journal::open(path);
    ASSERT_TRUE(j);
    j->run_started("1", "VOREDA", "S1", 2.0, false);
    j->crash(1.2, std::nullopt, "green");
    j->crash(2.5, std::nullopt, "green");
    p.pair = out;
    j->progress(p);
    j->run_started("1", "VOREDA", "S1", 2.0, true);  // a rehearsal afterwards
    ProgressRecord r = p;
    r.round_idx = 1;
    r.pair.reset();
    j->progress(r);
    j->flush();
  }
  auto real = read_saved_progress(path, false);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->progress.round_idx, 2);
  ASSERT_TRUE(real->progress.pair);
  EXPECT_EQ(real->progress.pair->pair_id, 4);
  EXPECT_EQ(real->progress.pair->balance_before, 976.0);
  EXPECT_EQ(real->crashes_before, (std::vector<double>{1.2, 2.5}));
  auto rehearsal = read_saved_progress(path, true);
  ASSERT_TRUE(rehearsal);
  EXPECT_EQ(rehearsal->progress.round_idx, 1);

  // The pair was settled by its own run after the progression was written: its settlement's
  // figures are the progression, and nothing is left out.
  {
    auto j = Journal::open(path);
    j->run_started("1", "VOREDA", "S1", 2.0, false);
    j->progress(p);
    j->settlement(1.1, "cycle_end", -16.0, -40.0, 0, 1, 4);
    j->flush();
  }
  real = read_saved_progress(path, false);
  ASSERT_TRUE(real);
  EXPECT_FALSE(real->progress.pair);
  EXPECT_EQ(real->progress.round_idx, 0);
  EXPECT_EQ(real->progress.daily_pnl, -40.0);
  EXPECT_EQ(real->progress.cycles_lost, 1);

  // A start that took care of the pair (booked or not) leaves nothing out for the next one.
  {
    auto j = Journal::open(path);
    j->run_started("1", "VOREDA", "S1", 2.0, false);
    j->progress(p);
    j->flush();
  }
  real = read_saved_progress(path, false);
  ASSERT_TRUE(real && real->progress.pair);
  {
    auto j = Journal::open(path);
    j->left_pair(real->run_id, 4, "none", "", std::nullopt, "página ilegível");
    j->flush();
  }
  real = read_saved_progress(path, false);
  ASSERT_TRUE(real);
  EXPECT_FALSE(real->progress.pair);
}

// A game page at the start of a run: the panels as a previous run's watchers left them, the
// game's recent rounds, the house balance.
class LeftPage : public GamePage {
 public:
  PanelProgramming set_panel(int, double, double, int, int) override { return {}; }
  CashoutArming arm_cashout(int idx, double target, double) override {
    arms.push_back("arm " + std::to_string(idx) + "@" + std::to_string(target).substr(0, 4));
    return CashoutArming{true};
  }
  std::vector<CashoutArming> arm_cashouts(const std::vector<CashoutArm>& list) override {
    std::vector<CashoutArming> out;
    for (const auto& a : list) {
      arms.push_back("arm " + std::to_string(a.panel_idx) + (a.on_screen ? " on screen" : ""));
      out.push_back(CashoutArming{true});
    }
    return out;
  }
  CashoutPeek peek_cashout_state(int idx) override { return peeks[idx]; }
  BetCancel cancel_bet_click(int) override { return {}; }
  QueuedBetCancel cancel_queued_bet(int) override { return {}; }
  std::optional<std::string> read_balance() override { return balance; }
  std::optional<std::vector<double>> read_recent_crashes() override { return recent; }

  CashoutPeek peeks[2];
  std::optional<std::string> balance;
  std::optional<std::vector<double>> recent;
  std::vector<std::string> arms;
};

// A watcher of the same page that went on alone: its bet rode a flight that ended, cashed out at
// `clicked` (its button left the cash-out at once) or not at all.
CashoutPeek watched(double target, std::optional<double> clicked) {
  CashoutPeek p;
  p.found = true;
  p.button = ButtonState::bet;
  p.watcher = WatcherState{};
  p.watcher->bet = clicked ? WatcherBet::clicked : WatcherBet::ended;
  p.watcher->target = target;
  p.watcher->accepted = true;
  p.click = BetClickState::fired;
  if (clicked) {
    WatcherReading r;
    r.clicked = true;
    r.mult = *clicked;
    r.target = PageNumber{target, ""};
    CashoutLeft l;
    l.mult = *clicked;
    l.since_ms = 20;
    l.quiet_ms = 0;
    l.confirm_ms = 300;
    l.resolution = 0.01;
    r.left = l;
    p.result = r;
  }
  return p;
}

// A page loaded anew: no watcher; the button as the game draws it.
CashoutPeek reloaded(ButtonState button) {
  CashoutPeek p;
  p.found = true;
  p.button = button;
  return p;
}

// The pair a killed run left out (row 2, the schedule's last: R$8 @1.5 and R$8 @3.0), found at the next start
// from the best evidence there is: the watchers' records with the round's crash from the game's list, else
// the house balance against the balance before the pair, else nothing.
TEST(LeftPair, SettledFromTheBestEvidenceNeverByAGuess) {
  SavedProgress s = saved();
  OutPair out;
  out.pair_id = 4;
  out.row = 2;
  out.stake_p0 = 8;
  out.target_p0 = 1.5;
  out.stake_p1 = 8;
  out.target_p1 = 3.0;
  out.balance_before = 976.0;
  s.progress.pair = out;
  s.crashes_before = {1.9, 1.2, 2.5};  // the last crashes that run saw before placing it
  struct Case {
    const char* name;
    CashoutPeek p0, p1;
    std::optional<std::vector<double>> recent;
    std::optional<std::string> balance;
    LeftPair::How how;
    const char* outcome;  // booked into the taken-up engine ("" : nothing)
    double pnl;
    std::vector<std::string> arms;
  };
  const Case cases[] = {
      {"same page: P0 cashed, P1 rode to the crash",
       watched(1.5, 1.47),
       watched(3.0, std::nullopt),
       std::vector<double>{1.2, 2.1, 2.5, 1.2, 1.9},
       std::nullopt,
       LeftPair::How::watchers,
       "cycle_end",
       11.76 - 16,
       {}},
      {"same page, both lost: no crash needed",
       watched(1.5, std::nullopt),
       watched(3.0, std::nullopt),
       std::nullopt,
       std::nullopt,
       LeftPair::How::watchers,
       "cycle_end",
       -16.0,
       {}},
      {"same page, a click whose round the list cannot name: the balance",
       watched(1.5, 1.47),
       watched(3.0, std::nullopt),
       std::vector<double>{1.4, 1.3},
       "R$ 971,76",
       LeftPair::How::balance,
       "cycle_end",
       -4.24,
       {}},
      {"reloaded page: the balance",
       reloaded(ButtonState::bet),
       reloaded(ButtonState::bet),
       std::nullopt,
       "R$ 960,00",
       LeftPair::How::balance,
       "cycle_end",
       -16.0,
       {}},
      {"reloaded page, no balance: nothing booked",
       reloaded(ButtonState::bet),
       reloaded(ButtonState::bet),
       std::nullopt,
       std::nullopt,
       LeftPair::How::none,
       "",
       0.0,
       {}},
      {"still flying in a reloaded page: watched again",
       reloaded(ButtonState::cashout),
       reloaded(ButtonState::cashout),
       std::nullopt,
       std::nullopt,
       LeftPair::How::still_out,
       "",
       0.0,
       {"arm 0 on screen", "arm 1 on screen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeftPage page;
    page.peeks[0] = c.p0;
    page.peeks[1] = c.p1;
    page.recent = c.recent;
    page.balance = c.balance;
    LeftPair lp = left_pair_of(s);
    find_left_pair_outcome(page, s, lp);
    EXPECT_EQ(lp.how, c.how) << lp.detail;
    EXPECT_EQ(page.arms, c.arms);

    RunShared d;
    d.engine = std::make_unique<StrategyEngine>(SCHEDULE, Json(2.0));
    d.engine->round_idx = 2;  // taken up from the journal
    d.engine->daily_pnl = -24.0;
    const LeftPairTaken t = take_left_pair(d, lp, true);
    EXPECT_EQ(outcome_word(t.outcome), std::string(c.outcome));
    EXPECT_NEAR(d.engine->daily_pnl, -24.0 + c.pnl, 1e-9);
    if (c.how == LeftPair::How::none) {
      EXPECT_EQ(d.engine->round_idx, 2) << "its row stays";
      EXPECT_FALSE(d.engine->bet_pending);
    }
    EXPECT_EQ(d.engine->bet_pending, c.how == LeftPair::How::still_out);

    // The day's money takes what the house did with the pair, whether the session books it or a
    // new one started meanwhile; a pair nothing tells of, or still flying, counts its stakes lost.
    const bool known = c.how == LeftPair::How::watchers || c.how == LeftPair::How::balance;
    for (bool book : {true, false}) {
      SCOPED_TRACE(book ? "booked in the session" : "a new session");
      RunShared e;
      e.engine = std::make_unique<StrategyEngine>(SCHEDULE, Json(2.0));
      e.day_book.out(PairKey{lp.from_run, lp.pair_id}, "2026-12-18", 8, 8);
      const LeftPairTaken u = take_left_pair(e, lp, book);
      EXPECT_EQ(e.day_book.result_cents("2026-12-18"), known ? std::llround(c.pnl * 100) : -1600);
      if (known) {
        ASSERT_TRUE(u.pnl_change) << "the journal keeps what the pair made";
        EXPECT_NEAR(*u.pnl_change, c.pnl, 1e-9);
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::test
