// Which strategy entries from the cloud can be played, and the line for those that cannot.
#include "cloud_strategy.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::test {
namespace {

// Each entry is paired with the exact text expected. Rows in that text count from 1, so a good row
// followed by 7 blames linha 2. The offending value is shown as JSON text: the string "2" keeps
// its quotes and 1.0 keeps its decimal.
TEST(UnusableStrategy, NamesTheRowAndTheMember) {
  // Put ahead of a bad row, it forces the check to walk past a usable row and still report the
  // right position.
  const std::string good_row = R"({"b1_stake": 1, "b1_target": 1.5, "b2_stake": 2, "b2_target": 3})";
  struct Case {
    std::string strategy;
    std::string why;  // empty: usable
  };
  // The limits sit between neighbouring cases: a target of 1.01 passes and 1.0 fails, a stake of
  // 0.5 passes and 0 fails. An entry without a code, or one that is not even an object, is called
  // None.
  const Case cases[] = {
      {R"({"code": "S1", "schedule": [)" + good_row + "]}", ""},
      {R"({"code": "S1", "schedule": [)" + good_row + "," +
           R"({"b1_stake": 0.5, "b1_target": 1.01, "b2_stake": 1e6, "b2_target": 1000}]})",
       ""},
      {R"({"code": "S1", "schedule": []})", "strategy S1 inutilizável: schedule vazio"},
      {R"({"code": "S1"})", "strategy S1 inutilizável: sem schedule"},
      {R"({"code": "S1", "schedule": {"b1_stake": 1}})", "strategy S1 inutilizável: sem schedule"},
      {R"({"code": "S1", "schedule": [)" + good_row + R"(, 7]})",
       "strategy S1 inutilizável: linha 2 não é um objeto"},
      {R"({"code": "S1", "schedule": [)" + good_row + "," +
           R"({"b1_stake": -5, "b1_target": 1.5, "b2_stake": 2, "b2_target": 3}]})",
       "strategy S1 inutilizável: linha 2, b1_stake=-5"},
      {R"({"code": "S1", "schedule": [{"b1_stake": 0, "b1_target": 1.5, "b2_stake": 2, "b2_target": 3}]})",
       "strategy S1 inutilizável: linha 1, b1_stake=0"},
      {R"({"code": "S1", "schedule": [{"b1_stake": 1, "b1_target": 0.5, "b2_stake": 2, "b2_target": 3}]})",
       "strategy S1 inutilizável: linha 1, b1_target=0.5"},
      {R"({"code": "S1", "schedule": [{"b1_stake": 1, "b1_target": 1.5, "b2_stake": 2, "b2_target": 1.0}]})",
       "strategy S1 inutilizável: linha 1, b2_target=1.0"},
      {R"({"code": "S1", "schedule": [{"b1_stake": 1, "b1_target": 1.5, "b2_stake": "2", "b2_target": 3}]})",
       R"(strategy S1 inutilizável: linha 1, b2_stake="2")"},
      {R"({"code": "S1", "schedule": [{"b1_stake": 1, "b1_target": 1.5, "b2_stake": null, "b2_target": 3}]})",
       "strategy S1 inutilizável: linha 1, b2_stake=null"},
      {R"({"code": "S1", "schedule": [{"b1_stake": 1, "b1_target": 1.5, "b2_stake": 2}]})",
       "strategy S1 inutilizável: linha 1, sem b2_target"},
      {R"({"schedule": []})", "strategy None inutilizável: schedule vazio"},
      {"[]", "strategy None inutilizável: sem schedule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy);
    // A usable strategy yields no text at all, which value_or turns into the empty string the
    // table uses for it.
    EXPECT_EQ(unusable_strategy(Json::parse(c.strategy)).value_or(""), c.why);
  }
}

}  // namespace
}  // namespace quorvane::test
