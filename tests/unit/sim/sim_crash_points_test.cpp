// The simulator's crash points: P(crash >= x) = 0.97 / x, two decimals, repeatable from a seed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../../tools/sim/crash_points.h"

namespace quorvane::test {
namespace {

using sim::CrashPointGenerator;

// Builds a new generator on each call, so the result depends only on the seed and the count, and a
// longer draw starts with the same values.
std::vector<double> draw(uint64_t seed, size_t n) {
  CrashPointGenerator gen(seed);
  std::vector<double> out(n);
  for (auto& v : out) v = gen.next();
  return out;
}

TEST(SimCrashPoints, SurvivalFollowsPointNineSevenOverX) {
  // The large sample is for the rare end: at x = 100 about 1940 of the 200000 draws are expected,
  // enough for a 10% tolerance.
  const auto values = draw(7, 200000);
  struct Case {
    double x;
    double expected;  // P(crash >= x)
  };
  const Case cases[] = {{1.01, 0.97 / 1.01}, {1.5, 0.97 / 1.5}, {2.0, 0.97 / 2.0},
                        {5.0, 0.97 / 5.0},   {10.0, 0.097},     {100.0, 0.0097}};
  for (const auto& c : cases) {
    size_t at_least = 0;
    for (double v : values) at_least += v >= c.x ? 1 : 0;
    const double p = static_cast<double>(at_least) / values.size();
    // The tolerance scales with the expected value, about 0.096 at x = 1.01 but only 0.00097 at x
    // = 100.
    EXPECT_NEAR(p, c.expected, c.expected * 0.1) << "x = " << c.x;
  }
  // 1.00 takes the 3% that crash at once plus every draw below 1.01.
  size_t instant = 0;
  for (double v : values) instant += v == 1.0 ? 1 : 0;
  // The expected share is about 0.0396, or some 7900 draws.
  EXPECT_NEAR(static_cast<double>(instant) / values.size(), 1.0 - 0.97 / 1.01, 0.004);
}

TEST(SimCrashPoints, TwoDecimalsWithinBoundsAndRepeatableFromTheSeed) {
  const auto a = draw(42, 5000);
  for (double v : a) {
    ASSERT_GE(v, 1.0);
    ASSERT_LE(v, sim::MAX_CRASH_POINT);
    // Most two-decimal values have no exact binary form, hence the small tolerance.
    ASSERT_NEAR(v * 100.0, std::round(v * 100.0), 1e-6) << v;
  }
  EXPECT_EQ(a, draw(42, 5000));
  EXPECT_NE(a, draw(43, 5000));
}

}  // namespace
}  // namespace quorvane::test
