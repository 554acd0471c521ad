// Axis ranges on round figures: money and counts on steps of 1, 2, 2.5 or 5 times a power of
// ten, times of day on whole local minutes.
#include "chart_scale.h"

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

using gui::AxisScale;

TEST(ChartScale, MoneyTicksOnRoundSteps) {
  struct Case {
    double lo, hi;
    AxisScale want;
  };
  const Case cases[] = {
      {-8.3, 0.0, {-10, 0, 2}},  // the odd -2.8/-5.5/-8.3 ticks become -10..0 by 2
      {-0.53, 4.35, {-2, 6, 2}}, {0.0, 0.06, {0, 0.06, 0.02}}, {-1375.8, -664.6, {-1400, -600, 200}},
      {3.0, 3.0, {2, 4, 0.5}},  // an empty span gets room around its value
  };
  for (const Case& c : cases) {
    const AxisScale s = gui::nice_scale(c.lo, c.hi, 6);
    EXPECT_NEAR(s.lo, c.want.lo, 1e-9) << c.lo << ".." << c.hi;
    EXPECT_NEAR(s.hi, c.want.hi, 1e-9) << c.lo << ".." << c.hi;
    EXPECT_NEAR(s.step, c.want.step, 1e-9) << c.lo << ".." << c.hi;
    EXPECT_LE(s.ticks(), 6);
  }
}

TEST(ChartScale, TimesOnWholeLocalMinutes) {
  const double minute = 60000.0;
  // 14:02:05 to 15:41:00 local, three hours west of UTC.
  const int offset = -3 * 3600;
  const double day = 1777593600000.0;  // a UTC midnight
  auto local = [&](int h, int m, int s) { return day + ((h * 60 + m) * 60 + s) * 1000.0 - offset * 1000.0; };
  const AxisScale s = gui::time_scale(local(14, 2, 5), local(15, 41, 0), offset, 7);
  EXPECT_EQ(s.step, 30 * minute);
  EXPECT_EQ(s.lo, local(14, 0, 0));
  EXPECT_EQ(s.hi, local(16, 0, 0));
  // A single moment gets a few minutes around it.
  const AxisScale one = gui::time_scale(local(9, 0, 30), local(9, 0, 30), offset, 7);
  EXPECT_LT(one.lo, local(9, 0, 30));
  EXPECT_GT(one.hi, local(9, 0, 30));
  EXPECT_LE(one.ticks(), 7);
}

}  // namespace
}  // namespace quorvane::test
