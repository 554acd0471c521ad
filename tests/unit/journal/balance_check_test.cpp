// The house-balance check: flagging a gap between the house's balance and the booked P&L.
#include "balance_check.h"

#include <gtest/gtest.h>

using namespace quorvane;

TEST(BalanceCheck, FlagsOnlyAGapBeyondOneCent) {
  BalanceCheck check;
  // First reading is the baseline.
  auto o = check.settle(-3.0, 100.0);
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->mismatch);
  EXPECT_FALSE(o->house_change);

  struct Step {
    double pnl_change;
    std::optional<double> balance;
    bool checked, mismatch;
  };
  const Step steps[] = {
      {+2.0, 102.0, true, false},          // clean win
      {-3.0, 99.0, true, false},           // clean loss
      {+1.5, 100.50, true, false},         // exactly equal
      {+1.0, 101.51, true, false},         // within a cent
      {+1.0, 102.48, true, true},          // refused cashout: the house paid 0.03 less
      {-3.0, std::nullopt, false, false},  // unreadable: skipped, P&L carries over
      {+2.0, 101.48, true, false},         // -3 + 2 = -1 since the last reading
      {0.0, 96.48, true, true},            // a bet placed by hand lost R$5
  };
  for (const Step& s : steps) {
    const auto r = check.settle(s.pnl_change, s.balance);
    ASSERT_EQ(r.has_value(), s.checked);
    if (r) EXPECT_EQ(r->mismatch, s.mismatch) << r->balance;
  }
}

TEST(BalanceCheck, MismatchLineShowsBothFigures) {
  const std::string line = balance_mismatch_line({96.48, -5.0, 0.0, true});
  EXPECT_EQ(line.rfind("⚠️ saldo da casa", 0), 0u) << line;
  EXPECT_NE(line.find("R$-5.00"), std::string::npos) << line;
  EXPECT_NE(line.find("R$+0.00"), std::string::npos) << line;
}
