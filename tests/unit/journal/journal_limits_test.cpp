// The day's money as the journal tells it at start: each pair as the house settled it, a pair
// whose outcome is not known counted as its stakes lost, a rehearsal's pairs kept apart from real
// money's, the losing streak back to its last lift, and the limits' marks.
#include "journal_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "journal.h"
#include "journal_report.h"
#include "test_util.h"

using namespace quorvane;
using quorvane::test::TempDir;

namespace {

PanelPlacement panel(double stake, bool ok = true) {
  PanelPlacement p;
  p.stake = stake;
  p.target = 2.0;
  p.ok = ok;
  return p;
}

}  // namespace

TEST(JournalLimits, MeasuresTheDayPairByPair) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  const std::string today = journal_stamp_now().day;
  {
    auto j = Journal::open(path);
    ASSERT_TRUE(j);
    j->run_started("t", "7K", "S", 1.0, false);
    j->placement(0, 1.0, panel(2), panel(2), 1);  // lost both: -4
    j->settlement(1.0, "advance", -4.0, -4.0, 1, 0, 1);
    j->placement(1, 1.0, panel(4), panel(4), 2);  // won one panel: +4
    j->settlement(3.0, "reset", 4.0, 0.0, 0, 1, 2);
    j->placement(0, 1.0, panel(2), panel(2), 3);  // P1 refused by the house, no outcome known: -2
    j->refusal(3, 1, "refused", "saldo insuficiente");
    j->placement(0, 1.0, panel(2), panel(2, false), 4);  // P1 never placed, left out: -2 until taken up
    j->placement(0, 1.0, panel(0, false), panel(0, false), 5);  // nothing went on the table
    j->run_started("t", "7K", "S", 1.0, true);                  // a rehearsal: its virtual pairs are its own
    j->placement(0, 1.0, panel(50), panel(50), 1);
    j->settlement(1.0, "advance", -100.0, -100.0, 1, 0, 1);
    j->flush();
  }
  DayMoneyRecord real = read_day_money(path, false, today);
  EXPECT_DOUBLE_EQ(real.settled, 0.0);
  EXPECT_EQ(real.pairs, 4);
  ASSERT_EQ(real.open.size(), 2u);
  EXPECT_EQ(real.open[0].pair_id, 3);
  EXPECT_DOUBLE_EQ(real.open[0].stake_p0 + real.open[0].stake_p1, 2.0);
  EXPECT_EQ(real.open[1].pair_id, 4);
  EXPECT_DOUBLE_EQ(real.open[1].stake_p0 + real.open[1].stake_p1, 2.0);
  EXPECT_EQ(real.streak, 0);  // the newest known pair won

  DayMoneyRecord rehearsal = read_day_money(path, true, today);
  EXPECT_DOUBLE_EQ(rehearsal.settled, -100.0);
  EXPECT_TRUE(rehearsal.open.empty());
  EXPECT_EQ(rehearsal.streak, 1);

  // A later start takes the left pair up from the house balance: it counts as settled now.
  const int64_t first_run = 1;
  {
    auto j = Journal::open(path);
    j->run_started("t", "7K", "S", 1.0, false);
    j->left_pair(first_run, 4, "balance", "advance", -2.0, "saldo");
    j->flush();
  }
  real = read_day_money(path, false, today);
  EXPECT_DOUBLE_EQ(real.settled, -2.0);
  ASSERT_EQ(real.open.size(), 1u);
  EXPECT_EQ(real.streak, 1);
  // Another day has none of it.
  EXPECT_EQ(read_day_money(path, false, "1999-01-01").pairs, 0);
}

TEST(JournalLimits, StreakCountsBackToTheLastLiftAndMarksArePerSide) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  const std::string today = journal_stamp_now().day;
  auto j = Journal::open(path);
  ASSERT_TRUE(j);
  j->run_started("t", "7K", "S", 1.0, false);
  int64_t id = 0;
  auto pair = [&](double pnl) {
    ++id;
    j->placement(0, 1.0, panel(1), panel(1), id);
    j->settlement(1.0, "advance", pnl, 0, 0, 0, id);
  };
  pair(+1.0);
  pair(-2.0);
  pair(0.0);  // neither lost nor won: the streak stays
  pair(-2.0);
  j->limit_mark("streak", "tripped", 2, "");
  j->flush();
  DayMoneyRecord r = read_day_money(path, false, today);
  EXPECT_EQ(r.streak, 2);
  ASSERT_EQ(r.marks.size(), 1u);
  EXPECT_EQ(r.marks[0].action, "tripped");
  EXPECT_GT(r.last_mark_id, 0);

  // The user lifts it: the count starts again from the pairs after the lift (the journal's times
  // are to the millisecond).
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  j->limit_mark("streak", "lifted", 2, "", false);
  j->limit_mark("loss", "tripped", 50, "", true);  // the rehearsal's: not real money's
  j->flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pair(-1.0);
  j->flush();
  r = read_day_money(path, false, today);
  EXPECT_EQ(r.streak, 1);
  ASSERT_EQ(r.marks.size(), 1u);
  EXPECT_EQ(r.marks[0].action, "lifted");
  EXPECT_EQ(read_limit_marks_after(path, true, 0).size(), 1u);
  EXPECT_EQ(read_limit_marks_after(path, false, r.last_mark_id).size(), 0u);

  // The day's report names them, each side its own.
  const DayReport rep = read_day_report(path, today);
  ASSERT_EQ(rep.limit_marks.size(), 2u);
  bool named = false;
  for (const auto& line : report_lines(rep))
    named |= line.find("limites do usuário: perdas seguidas parou o dia") != std::string::npos &&
             line.find("perdas seguidas liberado") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(read_day_report(path, today, std::nullopt, true).limit_marks.size(), 1u);

  // No file yet: an empty day, and no marks.
  EXPECT_EQ(read_day_money(dir.file("none.sqlite3"), false, today).pairs, 0);
  EXPECT_TRUE(read_limit_marks_after(dir.file("none.sqlite3"), false, 0).empty());
}
