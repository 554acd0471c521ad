// The betting values of a state snapshot: which are usable, and the line for those that are not.
#include "state_values.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::test {
namespace {

// A snapshot yields either three usable values or one line naming the value that rules out
// betting. Absent members take the defaults 1.0, 400 and 1200.
TEST(BettingValues, UnusableValuesAreNamedWithTheirValue) {
  struct Case {
    const char* state;
    // The three expected numbers count for usable cases only; refused cases leave them at zero and
    // they are not compared.
    double unit;
    int jmin, jmax;
    std::string line;  // empty: usable
  };
  // The unit and the jitter bounds treat emptiness differently. A null or zero unit is refused,
  // while a null, zero or empty-text jitter bound takes its default. Even so, false is refused for
  // jitter. Numbers may arrive as decimal text, but "0x10", "nan" and the overflowing "1e999" are
  // not accepted. Jitter fractions are cut before the bounds are compared: 250.9 and 250.2 both
  // become 250 and pass. 10000 is still accepted and 10001 is not. Defaults are filled in before
  // that comparison too, so a lone minimum of 1500 fails against the default maximum of 1200.
  const Case cases[] = {
      {R"({})", 1.0, 400, 1200, ""},
      {R"({"unit_brl": 2.5, "jitter_min_ms": 100, "jitter_max_ms": 300})", 2.5, 100, 300, ""},
      {R"({"unit_brl": "0.5"})", 0.5, 400, 1200, ""},
      {R"({"unit_brl": 1e12})", 1e12, 400, 1200, ""},
      {R"({"jitter_min_ms": null, "jitter_max_ms": 0})", 1.0, 400, 1200, ""},
      {R"({"jitter_min_ms": 0, "jitter_max_ms": 10000})", 1.0, 400, 10000, ""},
      {R"({"jitter_min_ms": "", "jitter_max_ms": "800"})", 1.0, 400, 800, ""},
      {R"({"jitter_min_ms": 250.9, "jitter_max_ms": 250.2})", 1.0, 250, 250, ""},
      {R"({"unit_brl": "abc"})", 0, 0, 0, "cloud mandou valor inválido: unit_brl=abc → não aposta"},
      {R"({"unit_brl": -5})", 0, 0, 0, "cloud mandou valor inválido: unit_brl=-5 → não aposta"},
      {R"({"unit_brl": 0})", 0, 0, 0, "cloud mandou valor inválido: unit_brl=0 → não aposta"},
      {R"({"unit_brl": null})", 0, 0, 0, "cloud mandou valor inválido: unit_brl=None → não aposta"},
      {R"({"unit_brl": "nan"})", 0, 0, 0, "cloud mandou valor inválido: unit_brl=nan → não aposta"},
      {R"({"unit_brl": "1e999"})", 0, 0, 0, "cloud mandou valor inválido: unit_brl=1e999 → não aposta"},
      {R"({"unit_brl": "0x10"})", 0, 0, 0, "cloud mandou valor inválido: unit_brl=0x10 → não aposta"},
      {R"({"unit_brl": true})", 0, 0, 0, "cloud mandou valor inválido: unit_brl=True → não aposta"},
      {R"({"unit_brl": [1]})", 0, 0, 0, "cloud mandou valor inválido: unit_brl=[1] → não aposta"},
      {R"({"unit_brl": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})", 0, 0, 0,
       "cloud mandou valor inválido: unit_brl=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx → não aposta"},
      {R"({"jitter_min_ms": -1})", 0, 0, 0, "cloud mandou valor inválido: jitter_min_ms=-1 → não aposta"},
      {R"({"jitter_max_ms": 10001})", 0, 0, 0,
       "cloud mandou valor inválido: jitter_max_ms=10001 → não aposta"},
      {R"({"jitter_max_ms": "-inf"})", 0, 0, 0,
       "cloud mandou valor inválido: jitter_max_ms=-inf → não aposta"},
      {R"({"jitter_min_ms": "abc"})", 0, 0, 0, "cloud mandou valor inválido: jitter_min_ms=abc → não aposta"},
      {R"({"jitter_min_ms": false})", 0, 0, 0,
       "cloud mandou valor inválido: jitter_min_ms=False → não aposta"},
      {R"({"jitter_min_ms": 900, "jitter_max_ms": 500})", 0, 0, 0,
       "cloud mandou valor inválido: jitter_min_ms=900 > jitter_max_ms=500 → não aposta"},
      {R"({"jitter_min_ms": 1500})", 0, 0, 0,
       "cloud mandou valor inválido: jitter_min_ms=1500 > jitter_max_ms=1200 → não aposta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const BettingValuesCheck check = check_betting_values(Json::parse(c.state));
    if (c.line.empty()) {
      // The message is built only when the assertion fails, which is exactly when bad holds
      // something to dereference.
      ASSERT_FALSE(check.bad) << bad_state_value_line(*check.bad);
      EXPECT_EQ(check.values.unit_brl, c.unit);
      EXPECT_EQ(check.values.jitter_min_ms, c.jmin);
      EXPECT_EQ(check.values.jitter_max_ms, c.jmax);
    } else {
      // Must stop the test on failure, since the next line dereferences bad.
      ASSERT_TRUE(check.bad);
      EXPECT_EQ(bad_state_value_line(*check.bad), c.line);
    }
  }
}

}  // namespace
}  // namespace quorvane::test
