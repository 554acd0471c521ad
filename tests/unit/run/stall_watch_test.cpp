// The stall watch: a reading long after the last one by the steady clock (a stopped
// process), or a wall clock that moved apart from the steady clock (a sleeping machine).
#include "stall_watch.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorvane::test {
namespace {

TEST(StallWatch, LateReadingsAndClockJumpsAreStalls) {
  struct Case {
    const char* name;
    double steady, wall;        // the second reading; the first is (100, 5000)
    std::optional<double> got;  // the stall's length
  };
  const Case cases[] = {
      {"on time", 100.5, 5000.5, std::nullopt},
      {"a little late", 102.9, 5002.9, std::nullopt},
      {"stopped 40 s", 140.0, 5040.0, 40.0},
      {"machine slept 60 s (steady clock stood still)", 100.5, 5060.5, 60.0},
      {"wall clock set back", 100.5, 4900.5, 100.0},
      {"small wall correction", 100.5, 5002.0, std::nullopt},
  };
  for (const auto& c : cases) {
    StallWatch w;
    EXPECT_FALSE(w.check(100.0, 5000.0).has_value()) << c.name;  // the baseline
    const auto got = w.check(c.steady, c.wall);
    ASSERT_EQ(got.has_value(), c.got.has_value()) << c.name;
    if (got) EXPECT_NEAR(*got, *c.got, 1e-9) << c.name;
    EXPECT_EQ(w.stalls(), c.got ? 1u : 0u) << c.name;
    // The stall is told once: the next reading on time is none.
    EXPECT_FALSE(w.check(c.steady + 0.5, c.wall + 0.5).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::test
