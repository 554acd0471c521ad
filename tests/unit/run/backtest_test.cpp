// The backtest: the watcher's clicking rule, the engine and the gates on replayed crashes,
// the house's edge on synthetic rounds, Monte Carlo repeatability, crash files and the journal.
#include "backtest.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <variant>
#include <vector>

#include "crash_draw.h"
#include "crash_file.h"
#include "journal.h"
#include "journal_crashes.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

Json two_rows() {
  return Json::parse(R"([
    {"b1_stake": 1, "b1_target": 1.5, "b2_stake": 1, "b2_target": 3.0},
    {"b1_stake": 2, "b1_target": 1.5, "b2_stake": 2, "b2_target": 3.0}])");
}

BacktestResult replay(const std::vector<double>& values, BacktestOptions opts) {
  opts.keep_rounds = true;
  Backtest bt(opts);
  for (double v : values) {
    CrashRecord r;
    r.value = v;
    bt.feed(r);
  }
  return bt.result();
}

BacktestOptions with(Json settings) {
  BacktestOptions o;
  o.schedule = two_rows();
  o.settings = std::move(settings);
  return o;
}

TEST(Backtest, WatcherClicksAtTargetLessThreeCentsAboveTheFloorBelowTheCrash) {
  struct Case {
    double target, crash;
    std::optional<double> cashed;
  };
  const Case cases[] = {
      {1.50, 1.48, 1.47}, {1.50, 1.47, std::nullopt},  // the page never shows the crash value itself
      {3.00, 50.0, 2.97}, {1.06, 1.06, 1.05},          // the 1.05 floor comes before the target
      {1.02, 1.10, 1.05}, {1.02, 1.05, std::nullopt}, {2.004, 2.0, 1.97},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << " crash " << c.crash);
    const auto got = watcher_cashout(c.target, c.crash);
    ASSERT_EQ(got.has_value(), c.cashed.has_value());
    if (got) EXPECT_DOUBLE_EQ(*got, *c.cashed);
  }
}

TEST(Backtest, SettlesPairsAsTheHousePaysAndFollowsTheSchedule) {
  // 1.00 places row 1; 1.20 loses it (-2) and places row 2; 5.00 cashes both at 1.47 and 2.97
  // (2.94 + 5.94 - 4 = +4.88) and resets; 1.60 pays only b1 (1.47 - 2 = -0.53).
  const auto r = replay({1.00, 1.20, 5.00, 1.60}, with(Json::object()));
  EXPECT_EQ(r.rounds, 4);
  EXPECT_EQ(r.pairs, 3);
  EXPECT_DOUBLE_EQ(r.pnl, 2.35);
  EXPECT_EQ(r.cycles_completed, 1);
  EXPECT_EQ(r.cycles_lost, 0);
  EXPECT_DOUBLE_EQ(r.rounds_detail[2].round_pnl, 4.88);
  EXPECT_EQ(r.rounds_detail[2].b1_stake, 2.0);
  EXPECT_DOUBLE_EQ(r.max_drawdown, 2.0);
  // Before the second pair: 2 below the peak plus its 4 in stakes.
  EXPECT_DOUBLE_EQ(r.bankroll_needed, 6.0);
  EXPECT_EQ(r.curve, (std::vector<double>{0.0, -2.0, 2.88, 2.35}));
}

TEST(Backtest, LostCycleSkipsItsCrashAndCountsLosingRun) {
  // Two losses end the cycle; the crash that ends it places nothing, the next one starts over.
  const auto r = replay({1.00, 1.10, 1.10, 1.10, 1.10}, with(Json::object()));
  EXPECT_EQ(r.cycles_lost, 1);
  EXPECT_EQ(outcome_word(r.rounds_detail[2].outcome), std::string("cycle_end"));
  EXPECT_FALSE(r.rounds_detail[2].placed);
  EXPECT_TRUE(r.rounds_detail[3].placed);
  EXPECT_EQ(r.longest_losing_run, 3);
  EXPECT_DOUBLE_EQ(r.pnl, -8.0);
}

// As the live operator: the cap switches the operator off, and the daily reset ("auto_reset_daily")
// starts the next day's counters afresh without switching it back on.
TEST(Backtest, DailyCapSwitchesTheOperatorOffAsTheLiveRunDoes) {
  BacktestOptions o = with(Json{{"cap_diario_limit", 2}, {"auto_reset_daily", true}});
  o.keep_rounds = true;
  Backtest bt(o);
  const char* times[] = {"2026-03-02 23:59:00", "2026-03-02 23:59:10", "2026-03-02 23:59:20",
                         "2026-03-02 23:59:30", "2026-03-03 00:00:05", "2026-03-03 00:00:15"};
  for (const char* t : times) {
    CrashRecord rec;
    rec.value = 5.0;
    rec.received_at = t;
    bt.feed(rec);
  }
  const auto& rows = bt.result().rounds_detail;
  EXPECT_TRUE(rows[0].placed);
  EXPECT_TRUE(rows[1].placed);
  EXPECT_TRUE(rows[2].settled);  // the second pair settles, then the cap holds
  EXPECT_EQ(rows[2].gate, "daily_cap");
  EXPECT_FALSE(rows[3].settled);
  EXPECT_EQ(rows[3].gate, "daily_cap");
  EXPECT_FALSE(rows[4].placed);  // a new day, the operator still off
  EXPECT_EQ(rows[4].gate, "daily_cap");
  EXPECT_EQ(bt.result().pairs, 2);
}

// The daily reset waits for the pair out, as the live one does: the pair settles on the old
// day's row, and only then do the engine and the day's counters start afresh.
TEST(Backtest, DailyResetWaitsForThePairOut) {
  BacktestOptions o = with(Json{{"auto_reset_daily", true}});
  o.keep_rounds = true;
  std::vector<double> day_pnl;  // the day's P&L as each settlement left it
  o.listener = [&day_pnl](const RunEvent& e) {
    if (const auto* s = std::get_if<PairSettled>(&e)) day_pnl.push_back(s->daily_pnl);
  };
  Backtest bt(o);
  const std::pair<const char*, double> crashes[] = {
      {"2026-03-02 23:59:40", 1.0}, {"2026-03-02 23:59:50", 1.1}, {"2026-03-03 00:00:05", 5.0}};
  for (const auto& [t, v] : crashes) {
    CrashRecord rec;
    rec.value = v;
    rec.received_at = t;
    bt.feed(rec);
  }
  const auto& rows = bt.result().rounds_detail;
  ASSERT_TRUE(rows[2].settled);
  EXPECT_EQ(rows[2].b1_stake, 2.0);  // the second row, placed before midnight
  EXPECT_TRUE(rows[2].placed);
  EXPECT_EQ(outcome_word(rows[2].outcome), std::string("reset"));
  // Settled on the old day's books (-2, then +4.88), reset afterwards.
  ASSERT_EQ(day_pnl.size(), 2u);
  EXPECT_NEAR(day_pnl[1], 2.88, 1e-9);
}

TEST(Backtest, GatesHoldRoundsBack) {
  // Red rounds from the journal are skipped and counted.
  {
    BacktestOptions o = with(Json::object());
    o.keep_rounds = true;
    Backtest bt(o);
    for (const char* c : {"green", "red", "red", "green"}) {
      CrashRecord rec;
      rec.value = 1.0;
      rec.zgap = c;
      bt.feed(rec);
    }
    EXPECT_EQ(bt.result().skipped, 2);
    EXPECT_EQ(bt.result().rounds_detail[1].gate, "zgap");
    EXPECT_TRUE(bt.result().rounds_detail[3].placed);
  }
  // The operating window, on the replay clock (from Monday 00:00, one round every 10 s).
  {
    const auto r = replay(std::vector<double>(400, 1.0),
                          with(Json{{"op_window_start", "00:01"}, {"op_window_end", "23:59"}}));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.rounds_detail[i].gate, "op_window") << i;
    EXPECT_TRUE(r.rounds_detail[6].placed);  // 00:01:00
  }
  // A 10-minute cooldown timer after one lost cycle, then the first crash past it bets again.
  {
    const auto r =
        replay(std::vector<double>(70, 1.0),
               with(Json{{"cooldown_n_misses", 1}, {"cooldown_mode", "timer"}, {"cooldown_value", 10}}));
    ASSERT_EQ(outcome_word(r.rounds_detail[2].outcome), "cycle_end");  // at 00:00:20
    EXPECT_EQ(r.rounds_detail[3].gate, "cooldown");
    EXPECT_EQ(r.rounds_detail[61].gate, "cooldown");  // 00:10:10, 590 s on
    EXPECT_TRUE(r.rounds_detail[62].placed);          // 00:10:20
  }
  // Observe "rounds" 3: after each placement two crashes are held back.
  {
    const auto r =
        replay(std::vector<double>(7, 5.0), with(Json{{"observe_mode", "rounds"}, {"observe_n_rounds", 3}}));
    std::vector<bool> placed;
    for (const auto& w : r.rounds_detail) placed.push_back(w.placed);
    EXPECT_EQ(placed, (std::vector<bool>{false, false, true, false, false, true, false}));
  }
}

TEST(Backtest, UserLimitsStopEachReplayDayAsInALiveRun) {
  // Four rounds a replay day, three days.
  auto days_of = [](double crash, UserLimits limits) {
    BacktestOptions o = with(Json::object());
    o.round_seconds = 6 * 3600.0;
    o.limits = limits;
    return replay(std::vector<double>(12, crash), o);
  };
  UserLimits loss;
  loss.loss_brl = 4.0;
  const BacktestResult lost = days_of(1.0, loss);
  // Day 1: R$ 2 lost, then the R$ 4 pair would pass the limit. Day 2: the R$ 4 pair lands exactly
  // on it and is placed; the next would pass it. Day 3 as day 1.
  EXPECT_EQ(lost.limit_days[0], 3);
  EXPECT_EQ(lost.worst_day, -4.0);  // a day never goes below the limit
  EXPECT_EQ(lost.pairs, 3);

  UserLimits profit;
  profit.profit_brl = 2.0;
  const BacktestResult won = days_of(5.0, profit);
  EXPECT_EQ(won.limit_days[1], 3);
  EXPECT_EQ(won.pairs, 3);  // one pair of +R$ 2.44 reaches the target each day

  // Nobody lifts a streak in a replay: it lifts at the next replay day.
  UserLimits streak;
  streak.losing_pairs = 2;
  const BacktestResult losing = days_of(1.0, streak);
  EXPECT_EQ(losing.limit_days[2], 3);
  EXPECT_EQ(losing.pairs, 6);

  // Without limits the same rounds bet on.
  EXPECT_GT(days_of(1.0, UserLimits{}).pairs, 6);
}

TEST(Backtest, RefusesScheduleWithoutRows) {
  BacktestOptions o;
  o.schedule = Json::array();
  EXPECT_THROW(Backtest{o}, std::invalid_argument);
  o.schedule = Json::parse(R"([{"b1_stake": 1, "b1_target": 1.5}])");
  EXPECT_THROW(Backtest{o}, std::invalid_argument);
}

// Flat one-unit bets at one target: the house keeps 3% of the stake plus the tick the page
// never shows (the click at x pays only when the crash is above x: P = 0.97 / (x + 0.01)).
// The mean return per unit staked must lie within the run's own 99.9% confidence interval of
// that expectation, and the interval must exclude a fair game.
TEST(Backtest, FlatBetsLoseTheHouseShareWithinTheRunsConfidenceInterval) {
  for (double target : {2.0, 10.0}) {
    SCOPED_TRACE(testing::Message() << "target " << target);
    BacktestOptions o;
    o.schedule =
        Json::array({Json{{"b1_stake", 1}, {"b1_target", target}, {"b2_stake", 1}, {"b2_target", target}}});
    o.keep_rounds = true;
    Backtest bt(o);
    CrashPointGenerator gen(20261215);
    for (int i = 0; i < 300000; ++i) {
      CrashRecord rec;
      rec.value = gen.next();
      bt.feed(rec);
    }
    double n = 0, sum = 0, sq = 0;
    for (const auto& w : bt.result().rounds_detail) {
      if (!w.settled) continue;
      const double ret = w.round_pnl / 2.0;  // both bets of a pair ride on the same crash
      n += 1;
      sum += ret;
      sq += ret * ret;
    }
    const double mean = sum / n;
    const double se = std::sqrt((sq / n - mean * mean) / (n - 1));
    const double x = target - 0.03;
    const double expected = 0.97 * x / (x + 0.01) - 1.0;
    EXPECT_NEAR(mean, expected, 3.29 * se);
    EXPECT_LT(mean + 3.29 * se, 0.0);
    EXPECT_GT(n, 100000);
  }
}

TEST(Backtest, MonteCarloRepeatsForTheSameSeed) {
  BacktestOptions o = with(Json::object());
  o.bankroll = 20.0;
  const auto a = monte_carlo(o, 40, 300, 7);
  const auto b = monte_carlo(o, 40, 300, 7);
  const auto c = monte_carlo(o, 40, 300, 8);
  EXPECT_EQ(a.final_pnl, b.final_pnl);
  EXPECT_EQ(a.ruined, b.ruined);
  EXPECT_NE(a.final_pnl, c.final_pnl);
  EXPECT_LE(a.p5, a.p50);
  EXPECT_LE(a.p50, a.p95);
  EXPECT_GT(a.ruined, 0);  // a 20 bankroll against stakes of 2 and 4 does not last 300 rounds every time
  for (double v : a.final_pnl) EXPECT_GE(v, -20.0);
}

TEST(Backtest, MonteCarloGivesTheSameAnswerOnAnyNumberOfThreads) {
  BacktestOptions o = with(Json::object());
  o.bankroll = 20.0;
  MonteCarloOptions one;
  one.threads = 1;
  one.fan_points = 10;
  const auto base = monte_carlo(o, 23, 400, 11, one);
  for (unsigned threads : {2u, 3u, 8u}) {
    MonteCarloOptions m = one;
    m.threads = threads;
    const auto r = monte_carlo(o, 23, 400, 11, m);
    EXPECT_EQ(r.final_pnl, base.final_pnl) << threads;
    EXPECT_EQ(r.ruined, base.ruined) << threads;
    ASSERT_EQ(r.fan.size(), base.fan.size());
    for (size_t k = 0; k < r.fan.size(); ++k) {
      EXPECT_EQ(r.fan[k].p5, base.fan[k].p5);
      EXPECT_EQ(r.fan[k].p95, base.fan[k].p95);
    }
  }
}

TEST(Backtest, MonteCarloFanHoldsThePercentilesOfTheRunsAsTheRoundsGo) {
  BacktestOptions o = with(Json::object());
  o.bankroll = 15.0;  // some runs are ruined on the way and keep the P&L they stopped at
  MonteCarloOptions m;
  m.fan_points = 4;
  const long long runs = 30, rounds = 200;
  const auto mc = monte_carlo(o, runs, rounds, 5, m);
  ASSERT_EQ(mc.fan.size(), 5u);
  // Each run again, by hand: its P&L after 0, 50, 100, 150 and 200 rounds.
  std::vector<std::vector<double>> at(5);
  for (long long i = 0; i < runs; ++i) {
    CrashPointGenerator gen(5 + static_cast<uint64_t>(i));
    Backtest bt(o);
    at[0].push_back(0.0);
    for (long long r = 1; r <= rounds; ++r) {
      CrashRecord rec;
      rec.value = gen.next();
      if (!bt.result().ruined) bt.feed(rec);
      if (r % 50 == 0) at[static_cast<size_t>(r / 50)].push_back(bt.result().pnl);
    }
  }
  for (size_t k = 0; k < 5; ++k) {
    std::sort(at[k].begin(), at[k].end());
    EXPECT_EQ(mc.fan[k].round, static_cast<long long>(k) * 50);
    EXPECT_DOUBLE_EQ(mc.fan[k].p5, percentile(at[k], 5)) << k;
    EXPECT_DOUBLE_EQ(mc.fan[k].p50, percentile(at[k], 50)) << k;
    EXPECT_DOUBLE_EQ(mc.fan[k].p95, percentile(at[k], 95)) << k;
  }
  EXPECT_DOUBLE_EQ(mc.fan.back().p50, mc.p50);
  EXPECT_GT(mc.ruined, 0);
}

TEST(Backtest, MonteCarloStopsWhenCancelled) {
  BacktestOptions o = with(Json::object());
  std::atomic<bool> cancel{false};
  MonteCarloOptions m;
  m.threads = 2;
  m.cancel = &cancel;
  std::atomic<long long> seen{0};
  m.on_run_done = [&](long long done) {
    seen = done;
    if (done >= 3) cancel = true;
  };
  const auto mc = monte_carlo(o, 100000, 1000, 1, m);
  EXPECT_TRUE(mc.cancelled);
  EXPECT_LT(seen.load(), 100);
  EXPECT_TRUE(mc.final_pnl.empty());
}

// The replay's local time follows the zone's clock change: a window of 03:00-03:10 on the
// night the clocks jump from 02:00 to 03:00 opens with the round after 01:59:50, whether the
// clock moves by the round length or by the journal's local times.
TEST(Backtest, ReplayClockFollowsTheZonesClockChange) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  BacktestOptions o = with(Json{{"op_window_start", "03:00"}, {"op_window_end", "03:10"}});
  o.start_year = 2026, o.start_month = 3, o.start_day = 8, o.start_hour = 1, o.start_minute = 0;
  std::tm start{};
  start.tm_year = 126, start.tm_mon = 2, start.tm_mday = 8, start.tm_hour = 1, start.tm_isdst = -1;
  const std::time_t t0 = std::mktime(&start);
  const BacktestResult r = replay(std::vector<double>(800, 100.0), o);
  int open = 0;
  for (const BacktestRound& row : r.rounds_detail) {
    const std::time_t t = t0 + static_cast<std::time_t>((row.index - 1) * 10);
    std::tm local{};
    localtime_r(&t, &local);
    const int hm = local.tm_hour * 100 + local.tm_min;
    const bool in_window = hm >= 300 && hm <= 310;
    open += in_window;
    EXPECT_EQ(row.gate == "op_window", !in_window) << row.index << " " << hm;
  }
  EXPECT_GT(open, 60);

  // The same night as a journal records it, one round every 10 s.
  o.keep_rounds = true;
  Backtest bt(o);
  std::vector<int> hms;
  for (std::time_t t = t0; t < t0 + 3 * 3600; t += 10) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.250", &local);
    CrashRecord rec;
    rec.value = 100.0;
    rec.received_at = stamp;
    bt.feed(rec);
    hms.push_back(local.tm_hour * 100 + local.tm_min);
  }
  const auto& rows = bt.result().rounds_detail;
  ASSERT_EQ(rows.size(), hms.size());
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].gate == "op_window", !(hms[i] >= 300 && hms[i] <= 310)) << i << " " << hms[i];
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Backtest, CrashFileRefusesWhatIsNotACrash) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* says;
  };
  const Case bad[] = {{"", "vazio"},
                      {"\n  \n", "vazio"},
                      {"1.5\n0.99\n", ":2: crash 0.99 abaixo de 1.00"},
                      {"2.0\nabc\n", ":2: \"abc\" não é um número"},
                      {"1.5x\n", "não é um número"},
                      {"nan\n", "não é um número"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    write_file(dir.file("c.txt"), c.text);
    try {
      read_crash_file(dir.file("c.txt"));
      ADD_FAILURE() << "accepted";
    } catch (const BadCrashFile& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  write_file(dir.file("c.txt"), "1.00\n 2.5 \r\n\n10000\n");
  EXPECT_EQ(read_crash_file(dir.file("c.txt")), (std::vector<double>{1.0, 2.5, 10000.0}));
}

TEST(Backtest, JournalCrashesInOrderWithinTheDays) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db,
                   "CREATE TABLE crashes (id INTEGER PRIMARY KEY, received_at TEXT, day TEXT, value REAL, "
                   "round_id INTEGER NULL, zgap TEXT NULL);"
                   "INSERT INTO crashes (received_at, day, value, round_id, zgap) VALUES "
                   "('2026-03-01 23:59:50.100', '2026-03-01', 1.5, 1, 'green'),"
                   "('2026-03-02 10:00:00.000', '2026-03-02', 2.25, 2, NULL),"
                   "('2026-03-02 10:00:09.500', '2026-03-02', 7, NULL, 'red'),"
                   "('2026-03-03 08:00:00.000', '2026-03-03', 1.01, 4, 'green');",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);

  const auto all = read_journal_crashes(path, "", "");
  ASSERT_EQ(all.size(), 4u);
  const auto mid = read_journal_crashes(path, "2026-03-02", "2026-03-02");
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_EQ(mid[0].value, 2.25);
  EXPECT_EQ(mid[0].zgap, "");
  EXPECT_EQ(mid[1].value, 7.0);
  EXPECT_EQ(mid[1].zgap, "red");
  EXPECT_EQ(mid[1].received_at, "2026-03-02 10:00:09.500");
  // A day value that tries to be SQL is only a value.
  EXPECT_THROW(read_journal_crashes(path, "2026-03-02' OR '1'='1", "2026-03-01"), BadJournal);
  EXPECT_THROW(read_journal_crashes(path, "2027-01-01", ""), BadJournal);
  EXPECT_THROW(read_journal_crashes(dir.file("none.sqlite3"), "", ""), BadJournal);
}

// A machine clock set back mid-day: the crashes come in the order of their times, those of
// equal times in the order they were written, and a stretch of days still starts with its first
// day's earliest crash.
TEST(Backtest, JournalCrashesOfAClockSetBackComeInTimeOrder) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  migrate_journal_file(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO crashes (received_at, day, value) VALUES "
                         "('2026-03-01 23:00:00.000', '2026-03-01', 9),"
                         "('2026-03-02 10:00:00.000', '2026-03-02', 2),"
                         "('2026-03-02 10:00:10.000', '2026-03-02', 3),"
                         "('2026-03-02 09:30:00.000', '2026-03-02', 4),"
                         "('2026-03-02 10:00:10.000', '2026-03-02', 5),"
                         "('2026-03-01 22:00:00.000', '2026-03-01', 8),"
                         "('2026-03-02 09:45:00', '2026-03-02', 6);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const auto values = [&](const std::string& from, const std::string& to) {
    std::vector<double> v;
    for (const CrashRecord& c : read_journal_crashes(path, from, to)) v.push_back(c.value);
    return v;
  };
  // A time written without its milliseconds sorts by its text among the others.
  EXPECT_EQ(values("2026-03-02", "2026-03-02"), (std::vector<double>{4, 6, 2, 3, 5}));
  EXPECT_EQ(values("", "2026-03-01"), (std::vector<double>{8, 9}));
  EXPECT_EQ(values("", ""), (std::vector<double>{8, 9, 4, 6, 2, 3, 5}));
  std::vector<std::string> times;
  for (const CrashRecord& c : read_journal_crashes(path, "2026-03-02", "")) times.push_back(c.received_at);
  EXPECT_EQ(times, (std::vector<std::string>{"2026-03-02 09:30:00.000", "2026-03-02 09:45:00",
                                             "2026-03-02 10:00:00.000", "2026-03-02 10:00:10.000",
                                             "2026-03-02 10:00:10.000"}));
  // A replay that stops early is handed nothing more.
  int seen = 0;
  EXPECT_EQ(for_each_journal_crash(path, "", "", [&](const CrashRecord&) { return ++seen < 2; }), 7u);
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace quorvane::test
