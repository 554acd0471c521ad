// The user's own limits as a rule: the day's money in cents with the pairs not known yet counted
// as lost, the pair due held one cent past the loss limit and placed exactly at it, the profit
// target, the losing streak, what a lift and a raised value do, and a day without a journal.
#include "day_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config.h"

using namespace quorvane;

namespace {

const std::string DAY = "2026-12-18";
const std::string NEXT = "2026-12-19";

UserLimits limits(std::optional<double> loss, std::optional<double> profit = {},
                  std::optional<long long> streak = {}) {
  UserLimits l;
  l.loss_brl = loss;
  l.profit_brl = profit;
  l.losing_pairs = streak;
  return l;
}

// A book whose day stands at `result` after pairs that were settled.
DayBook day_at(double result) {
  DayBook b;
  b.out(PairKey{0, 1}, DAY, 50, 50);
  b.booked(PairKey{0, 1}, result);
  return b;
}

}  // namespace

TEST(DayLimits, LossLimitHoldsThePairThatCouldPassIt) {
  struct Case {
    const char* name;
    double result, s1, s2;
    bool held;
  };
  const Case cases[] = {
      {"losing both stakes lands exactly on the limit: placed", -46.00, 2.0, 2.0, false},
      {"one cent past the limit: held", -46.01, 2.0, 2.0, true},
      {"a day in profit", 10.0, 30.0, 30.0, false},
      {"a pair bigger than the limit on an even day", 0.0, 30.0, 20.01, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DayBook b = day_at(c.result);
    const GateVerdict v = user_limits_gate(limits(50.0), b, DAY, c.s1, c.s2);
    EXPECT_EQ(!v.allows, c.held);
    if (c.held) {
      EXPECT_EQ(v.gate, Gate::loss_limit);
      EXPECT_NE(limit_gate_words(v).find("LIMITE de perda do dia"), std::string::npos);
    }
  }
}

TEST(DayLimits, TheDaysMoneyCountsWhatIsNotKnownAsLost) {
  DayBook b;
  // A pair that wins one panel: +1 at the house.
  b.out(PairKey{0, 1}, DAY, 1.0, 1.0);
  b.booked(PairKey{0, 1}, 1.0);
  EXPECT_EQ(b.result_cents(DAY), 100);
  // A pair out whose outcome is not known counts as its stakes lost; a refused panel comes back.
  b.out(PairKey{0, 2}, DAY, 3.0, 4.0);
  EXPECT_EQ(b.result_cents(DAY), 100 - 700);
  b.returned(PairKey{0, 2}, 1);
  EXPECT_EQ(b.result_cents(DAY), 100 - 300);
  EXPECT_EQ(b.open_cents(DAY), 300);
  // A pair placed before midnight and settled after belongs to the day it was placed.
  b.out(PairKey{0, 3}, DAY, 2.0, 2.0);
  b.booked(PairKey{0, 3}, 2.0);
  EXPECT_EQ(b.result_cents(DAY), 100 - 300 + 200);
  EXPECT_EQ(b.result_cents(NEXT), 0);
  // A pair an earlier run left out, taken up by this one.
  DayMoneyRecord rec;
  rec.day = DAY;
  rec.settled = -10.0;
  rec.open.push_back(OpenPairRow{7, 3, DAY, 2.0, 2.0});
  DayBook seeded;
  seeded.seed(rec);
  EXPECT_EQ(seeded.result_cents(DAY), -1400);
  seeded.moved(PairKey{7, 3}, PairKey{0, 0});
  seeded.booked(PairKey{0, 0}, 4.0);
  EXPECT_EQ(seeded.result_cents(DAY), -600);
}

TEST(DayLimits, ProfitTargetAndStreakStopTheDay) {
  DayBook b = day_at(29.99);
  EXPECT_TRUE(user_limits_gate(limits({}, 30.0), b, DAY, 1, 1).allows);
  b.out(PairKey{0, 2}, DAY, 1, 1);
  b.booked(PairKey{0, 2}, 0.01);
  const GateVerdict profit = user_limits_gate(limits({}, 30.0), b, DAY, 1, 1);
  EXPECT_FALSE(profit.allows);
  EXPECT_EQ(profit.gate, Gate::profit_target);

  // Lost, neither, lost: two in a row; a win starts again.
  DayBook s;
  const double pnls[] = {-1.0, 0.0, -0.006};
  for (int i = 0; i < 3; ++i) {
    s.out(PairKey{0, i + 1}, DAY, 1, 1);
    s.booked(PairKey{0, i + 1}, pnls[i]);
  }
  EXPECT_EQ(s.streak(), 2);
  const GateVerdict streak = user_limits_gate(limits({}, {}, 2), s, DAY, 1, 1);
  EXPECT_FALSE(streak.allows);
  EXPECT_EQ(streak.gate, Gate::losing_streak);
  // It holds on the next day too, until it is lifted.
  EXPECT_FALSE(user_limits_gate(limits({}, {}, 2), s, NEXT, 1, 1).allows);
  s.mark(LimitKind::streak, LimitMark{true, 2, NEXT});
  EXPECT_EQ(s.streak(), 0);
  EXPECT_TRUE(user_limits_gate(limits({}, {}, 2), s, NEXT, 1, 1).allows);
}

TEST(DayLimits, AStoppedDayStaysStoppedUntilLiftedRaisedOrTheNextDay) {
  DayBook b = day_at(-46.0);
  const UserLimits at50 = limits(50.0);
  GateVerdict first = user_limits_gate(at50, b, DAY, 3.0, 3.0);
  EXPECT_FALSE(first.allows);
  EXPECT_TRUE(first.values.contains("tripped"));
  EXPECT_FALSE(quiet_verdict(first));
  // Later rounds are held without a line, even for a pair that would fit.
  GateVerdict later = user_limits_gate(at50, b, DAY, 1.0, 1.0);
  EXPECT_FALSE(later.allows);
  EXPECT_TRUE(quiet_verdict(later));
  EXPECT_FALSE(later.values.contains("tripped"));
  // The next local day opens again.
  EXPECT_TRUE(user_limits_gate(at50, b, NEXT, 3.0, 3.0).allows);
  // A value raised past the one it stopped at re-arms it at the new value.
  EXPECT_TRUE(user_limits_gate(limits(60.0), b, DAY, 3.0, 3.0).allows);
  EXPECT_FALSE(user_limits_gate(limits(60.0), b, DAY, 8.0, 7.0).allows);
  // A lift at the value in force switches it off for the rest of the day.
  DayBook lifted = day_at(-46.0);
  lifted.mark(LimitKind::loss, LimitMark{false, 5000, DAY});
  lifted.mark(LimitKind::loss, LimitMark{true, 5000, DAY});
  EXPECT_TRUE(user_limits_gate(at50, lifted, DAY, 30.0, 30.0).allows);
  EXPECT_EQ(limit_in_force(at50, lifted, DAY, 6000), std::nullopt);
}

TEST(DayLimits, ADayThatCannotBeMeasuredOrABadValueHoldsEveryPair) {
  DayBook b;
  b.set_unmeasured();
  GateVerdict v = user_limits_gate(limits(50.0), b, DAY, 1, 1);
  EXPECT_FALSE(v.allows);
  EXPECT_NE(limit_gate_words(v).find("sem diário"), std::string::npos);
  EXPECT_FALSE(quiet_verdict(v));
  EXPECT_TRUE(quiet_verdict(user_limits_gate(limits(50.0), b, DAY, 1, 1)));
  // With no limit set, nothing is asked of the journal.
  EXPECT_TRUE(user_limits_gate(UserLimits{}, b, DAY, 1, 1).allows);

  DayBook ok;
  const UserLimits bad = user_limits_from(Json{{"max_losing_pairs_in_row", 2.5}});
  v = user_limits_gate(bad, ok, DAY, 1, 1);
  EXPECT_FALSE(v.allows);
  EXPECT_EQ(v.gate, Gate::losing_streak);
  EXPECT_EQ(limit_gate_words(v), "config.json: max_losing_pairs_in_row inválido (2.5) → não aposta");
}

TEST(DayLimits, AmountsReadAsInReais) {
  EXPECT_EQ(brl_cents(1240), "R$ 12,40");
  EXPECT_EQ(brl_cents(1240, true), "R$ +12,40");
  EXPECT_EQ(brl_cents(-300, true), "R$ -3,00");
  EXPECT_EQ(brl_cents(123456789), "R$ 1.234.567,89");
  EXPECT_EQ(brl(0.005), "R$ 0,01");
}
