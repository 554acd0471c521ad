// The day goes on after a restart: what the first engine takes up (the journal's progression,
// the cloud's report, or nothing when a reset applies since), read back from a real journal file.
#include "day_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "journal.h"
#include "journal_progress.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

const Json SCHEDULE = Json::array({{{"b1_stake", 1}, {"b1_target", 1.5}, {"b2_stake", 1}, {"b2_target", 3.0}},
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
      {"same day, same strategy", saved(), build(), cloud(2, -24.0), false, TakeUp::From::journal, 2, 7, -24.0,
       "[engine] retomado do diário (2026-12-17 20:40:01): rodada 3 · P&L R$-24.00"},
      {"auto reset on, same day", saved(), build(), cloud(2, -24.0, true), false, TakeUp::From::journal, 2, 7,
       -24.0, "[engine] retomado do diário"},
      {"the dashboard's new session", saved(), build(), cloud(0, 0.0), false, TakeUp::From::nothing, 0, 0, 0.0,
       "[engine] o diário tem progresso, mas a cloud abriu nova sessão"},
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
      {"no journal: the cloud's report", std::nullopt, build(), cloud(1, -4.0), false, TakeUp::From::cloud, 1, 0,
       -4.0, "[engine] retomado da cloud (sem registro no diário): rodada 2 · P&L R$-4.00"},
      {"no journal, cloud at zero", std::nullopt, build(), cloud(0, 0.0), false, TakeUp::From::nothing, 0, 0, 0.0,
       ""},
      {"no journal, cloud's row outside the schedule", std::nullopt, build(), cloud(9, -4.0), false,
       TakeUp::From::nothing, 0, 0, 0.0, ""},
      {"a rehearsal never takes real money's figures", std::nullopt, build(), cloud(1, -4.0), true,
       TakeUp::From::nothing, 0, 0, 0.0, ""},
      {"a rehearsal's own, whatever the cloud says", saved(), build(), cloud(0, 0.0), true, TakeUp::From::journal,
       2, 7, -24.0, "[engine] retomado do diário"},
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

}  // namespace
}  // namespace quorvane::test
