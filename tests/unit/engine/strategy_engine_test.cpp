/*
 * Plays pairs of bets through StrategyEngine and checks the money, the schedule row and the cycle
 * counts that come out. A pair must be marked as placed before a crash value can settle it.
 * Settling adds the result to the day's P&L, then moves one row on, goes back to row 0 after both
 * bets win, or ends the cycle as lost on the last row. The remaining tests cover what happens
 * around a settlement: a repeated crash, an index past the end, a reset in between, and units or
 * schedules that cannot be read.
 */
#include "strategy_engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::test {
namespace {

using std::nullopt;
using Opt = std::optional<double>;

Json row(double s1, double t1, double s2, double t2) {
  return Json{{"b1_stake", s1}, {"b1_target", t1}, {"b2_stake", s2}, {"b2_target", t2}};
}

// Two rows, unit 2.0: stakes 2.0 + 2.0 on row 0 and 4.0 + 4.0 on row 1.
Json two_rows() { return Json::array({row(1, 2.0, 1, 10.0), row(2, 2.0, 2, 10.0)}); }

// One engine lives through all the steps, so each expected P&L and count builds on the step
// before, and a wrong step also upsets those after it.
TEST(StrategyEngine, WorkedExample) {
  struct Step {
    bool place;
    double value;
    Opt p0, p1;
    const char* outcome;
    double pnl;
    long long round, completed, lost;
  };
  // A pair's result is stake times multiplier for each winning bet, less both stakes. Step 3 is on
  // row 0 with both targets reached: 2*2 + 2*10 - 4 = +20, taking -4 to 16. Step 5 pays the cashed
  // 1.75 although the crash was 1.70: 2*1.75 - 4 = -0.5. In step 7 the cashout of 2.50 is 0.2
  // above the crash, so it counts as lost, even though 2.30 is past the target of 2.0.
  const Step steps[] = {
      {true, 1.50, nullopt, nullopt, "advance", -4.0, 1, 0, 0},
      {true, 3.00, nullopt, nullopt, "cycle_end", -4.0, 0, 0, 1},
      {true, 12.00, nullopt, nullopt, "reset", 16.0, 0, 1, 1},
      {false, 5.00, nullopt, nullopt, "no_bet", 16.0, 0, 1, 1},
      {true, 1.70, 1.75, nullopt, "advance", 15.5, 1, 1, 1},
      {true, 11.00, 2.00, 10.00, "reset", 55.5, 0, 2, 1},
      {true, 2.30, 2.50, nullopt, "advance", 51.5, 1, 2, 1},
      {true, 2.00, nullopt, nullopt, "cycle_end", 51.5, 0, 2, 2},
  };
  StrategyEngine e(two_rows(), Json(2.0));
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    // The step that skips this has no pair waiting, so its crash value must give no_bet and leave
    // money, row and counts alone.
    if (s.place) e.mark_bet_placed();
    EXPECT_EQ(outcome_word(e.process_crash(s.value, s.p0, s.p1)), std::string(s.outcome));
    EXPECT_NEAR(e.daily_pnl, s.pnl, 1e-9);
    EXPECT_EQ(e.round_idx, s.round);
    EXPECT_EQ(e.cycles_completed, s.completed);
    EXPECT_EQ(e.cycles_lost, s.lost);
    EXPECT_FALSE(e.bet_pending);
  }
}

// One pair placed on `row_idx` and settled; P&L, round and cycles afterwards.
TEST(StrategyEngine, SingleSettlements) {
  struct Case {
    const char* name;
    bool one_row;
    long long row_idx;
    double value;
    Opt p0, p1;
    const char* outcome;
    double pnl;
    long long round, completed, lost;
  };
  // With both cashouts null, the crash value is compared with the targets. Once either is given, a
  // null panel counts as lost even if the crash passed its target: at 12.0 with only p1 = 10.0,
  // row 0 gives 2*10 - 4 = 16 and an advance, not a reset. The same on row 1, with stakes of 4,
  // gives 4*10 - 8 = 32, yet the cycle still ends as lost.
  const Case cases[] = {
      // One row: a pair that does not win both bets always ends the cycle.
      {"one row, both lost", true, 0, 1.2, nullopt, nullopt, "cycle_end", -4.0, 0, 0, 1},
      {"one row, first target only", true, 0, 2.5, nullopt, nullopt, "cycle_end", 0.0, 0, 0, 1},
      {"one row, first cashed only", true, 0, 3.0, 2.0, nullopt, "cycle_end", 0.0, 0, 0, 1},
      {"one row, crash at second target", true, 0, 10.0, nullopt, nullopt, "reset", 20.0, 0, 1, 0},
      // By crash value, at the target counts as reached.
      {"crash exactly at b2_target", false, 0, 10.0, nullopt, nullopt, "reset", 20.0, 0, 1, 0},
      {"crash exactly at b1_target", false, 0, 2.0, nullopt, nullopt, "advance", 0.0, 1, 0, 0},
      {"crash just below b1_target", false, 0, 1.99, nullopt, nullopt, "advance", -4.0, 1, 0, 0},
      // By cashout: tolerance of 0.1 above the crash value.
      {"p0 0.05 above the crash", false, 0, 3.0, 3.05, nullopt, "advance", 2.0 * 3.05 - 4.0, 1, 0, 0},
      {"p0 0.2 above the crash", false, 0, 3.0, 3.2, nullopt, "advance", -4.0, 1, 0, 0},
      {"p0 null, p1 in tolerance, crash above both", false, 0, 12.0, nullopt, 10.0, "advance", 16.0, 1, 0, 0},
      {"same on the last row", false, 1, 12.0, nullopt, 10.0, "cycle_end", 32.0, 0, 0, 1},
      {"both cashed pays the cashed multipliers", false, 0, 12.0, 2.5, 11.0, "reset", 23.0, 0, 1, 0},
      {"both cashed, p1 beyond tolerance", false, 0, 9.0, 2.0, 10.0, "advance", 0.0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StrategyEngine e(c.one_row ? Json::array({row(1, 2.0, 1, 10.0)}) : two_rows(), Json(2.0));
    // The row has to be set before the placement, because marking the bet records the row that the
    // settlement will use.
    e.round_idx = c.row_idx;
    e.mark_bet_placed();
    EXPECT_EQ(outcome_word(e.process_crash(c.value, c.p0, c.p1)), std::string(c.outcome));
    EXPECT_NEAR(e.daily_pnl, c.pnl, 1e-9);
    EXPECT_EQ(e.round_idx, c.round);
    EXPECT_EQ(e.cycles_completed, c.completed);
    EXPECT_EQ(e.cycles_lost, c.lost);
  }
}

// The first crash uses up the pending pair. Without that, the 12.0 would settle again on row 1 and
// book a win of 4*2 + 4*10 - 8 = 40.
TEST(StrategyEngine, SecondSettlementOfOnePairChangesNothing) {
  StrategyEngine e(two_rows(), Json(2.0));
  e.mark_bet_placed();
  EXPECT_EQ(outcome_word(e.on_crash(1.5)), std::string("advance"));
  EXPECT_EQ(outcome_word(e.on_crash(12.0)), std::string("no_bet"));
  EXPECT_NEAR(e.daily_pnl, -4.0, 1e-9);
  EXPECT_EQ(e.round_idx, 1);
  EXPECT_EQ(e.cycles_completed, 0);
}

TEST(StrategyEngine, IndexPastTheEndReadsAndSettlesTheLastRow) {
  StrategyEngine e(two_rows(), Json(2.0));
  e.round_idx = 7;
  EXPECT_EQ(e.current_panels(), std::make_tuple(4.0, 2.0, 4.0, 10.0));
  e.mark_bet_placed();
  // The index is kept as it was, 7, and only the lookup falls back to the last row. That row's
  // stakes, 4 + 4, are what the crash at 1.0 loses.
  EXPECT_EQ(e.pending_round_idx, 7);
  EXPECT_EQ(outcome_word(e.on_crash(1.0)), std::string("cycle_end"));
  EXPECT_NEAR(e.daily_pnl, -8.0, 1e-9);
  EXPECT_EQ(e.round_idx, 0);
  EXPECT_EQ(e.cycles_lost, 1);
}

// A reset clears the day's figures but not the bet already on the table, which must still be
// settled with the stakes it was placed with.
TEST(StrategyEngine, ResetBetweenPlacementAndSettlementKeepsThePendingRow) {
  Json three = two_rows();
  three.push_back(row(4, 2.0, 4, 10.0));
  for (const bool row1_is_last : {false, true}) {
    SCOPED_TRACE(row1_is_last ? "two rows" : "three rows");
    StrategyEngine e(row1_is_last ? two_rows() : three, Json(2.0));
    e.round_idx = 1;
    e.daily_pnl = -4.0;
    e.cycles_lost = 3;
    e.skipped = 5;
    e.mark_bet_placed();
    e.reset();
    EXPECT_EQ(e.round_idx, 0);
    EXPECT_EQ(e.daily_pnl, 0.0);
    EXPECT_EQ(e.cycles_lost, 0);
    EXPECT_EQ(e.skipped, 0);
    EXPECT_TRUE(e.bet_pending);
    EXPECT_EQ(e.pending_round_idx, 1);

    const std::string outcome = outcome_word(e.on_crash(1.0));
    EXPECT_NEAR(e.daily_pnl, -8.0, 1e-9);  // settled on row 1's stakes
    // The next row also follows from the pending row, not from the reset index: 1 + 1 = 2 when a
    // third row exists. When row 1 is the last, the cycle ends and the loss is counted from zero,
    // not from the earlier 3.
    if (row1_is_last) {
      EXPECT_EQ(outcome, "cycle_end");
      EXPECT_EQ(e.round_idx, 0);
      EXPECT_EQ(e.cycles_lost, 1);
    } else {
      EXPECT_EQ(outcome, "advance");
      EXPECT_EQ(e.round_idx, 2);
      EXPECT_EQ(e.cycles_lost, 0);
    }
  }
}

TEST(StrategyEngine, CurrentPanelsInReais) {
  StrategyEngine e(Json::parse(R"([{"b1_stake": 1, "b1_target": 1.5, "b2_stake": 3, "b2_target": 4}])"),
                   Json("2.5"));
  // Only the stakes are multiplied by the unit, 1*2.5 and 3*2.5; the targets are multipliers and
  // stay as written.
  EXPECT_EQ(e.current_panels(), std::make_tuple(2.5, 1.5, 7.5, 4.0));
}

TEST(StrategyEngine, UnitConversion) {
  struct Case {
    Json unit;
    std::optional<double> value;  // nullopt: the constructor throws
  };
  // Text is accepted when all of it is a decimal number, with spaces around it and an exponent
  // allowed. Trailing letters, hex, empty text and the other JSON types are refused, even true,
  // which could otherwise pass for 1.
  const Case cases[] = {
      {Json(2), 2.0},          {Json(2.5), 2.5},         {Json("2.5"), 2.5},    {Json(" 3 "), 3.0},
      {Json("1e1"), 10.0},     {Json("abc"), nullopt},   {Json(""), nullopt},   {Json("2.5x"), nullopt},
      {Json("0x10"), nullopt}, {Json(nullptr), nullopt}, {Json(true), nullopt}, {Json::array({1}), nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json_text(c.unit));
    if (c.value) {
      EXPECT_EQ(StrategyEngine(two_rows(), c.unit).unit, *c.value);
    } else {
      EXPECT_ANY_THROW(StrategyEngine(two_rows(), c.unit));
    }
  }
}

TEST(StrategyEngine, BrokenSchedulesFailBeforeAnythingChanges) {
  const char* schedules[] = {
      "[]",
      "null",
      R"({"b1_stake": 1})",
      R"([{"b1_stake": 1, "b1_target": 2.0, "b2_stake": 1}])",
      R"([{"b1_stake": "1", "b1_target": 2.0, "b2_stake": 1, "b2_target": 10.0}])",
      R"([{"b1_stake": 1, "b1_target": 2.0, "b2_stake": null, "b2_target": 10.0}])",
      R"([7])",
  };
  for (const char* text : schedules) {
    SCOPED_TRACE(text);
    StrategyEngine e(Json::parse(text), Json(2.0));  // the constructor checks nothing
    // Reading the panels is where a bad schedule shows up, and the throw must leave the engine as
    // it was built, with no bet pending.
    EXPECT_ANY_THROW(e.current_panels());
    EXPECT_EQ(e.round_idx, 0);
    EXPECT_FALSE(e.bet_pending);
    EXPECT_EQ(e.daily_pnl, 0.0);
  }
}

}  // namespace
}  // namespace quorvane::test
