// DevTools request framing and the reading of evaluation replies as page results.
#include <gtest/gtest.h>

#include "brave_controller.h"
#include "cdp_connection.h"

namespace quorvane::test {
namespace {

TEST(CdpFraming, MembersInOrderAndSessionIdOnlyWhenGiven) {
  EXPECT_EQ(
      to_json_text(cdp_request_frame(3, "Runtime.evaluate", Json{{"expression", "1"}}, std::string("S1"))),
      R"({"id": 3, "method": "Runtime.evaluate", "params": {"expression": "1"}, "sessionId": "S1"})");
  EXPECT_EQ(to_json_text(cdp_request_frame(4, "Page.enable", Json(), std::nullopt)),
            R"({"id": 4, "method": "Page.enable", "params": {}})");
}

TEST(ExtractResult, RepliesBecomePageResults) {
  const Json no_value = {{"ok", false}, {"msg", "no value in result"}};
  struct Case {
    const char* reply;
    Json expected;
  };
  const std::vector<Case> cases = {
      {R"({"id": 1, "error": {"code": -32000, "message": "Target crashed"}})",
       {{"ok", false}, {"msg", "cdp_error: Target crashed"}}},
      {R"({"id": 1, "error": {"code": -32000}})", {{"ok", false}, {"msg", "cdp_error: ?"}}},
      {R"({"id": 1, "error": {"message": "x"}, "result": {"result": {"type": "boolean", "value": true}}})",
       {{"ok", false}, {"msg", "cdp_error: x"}}},
      {R"({"result": {"result": {"type": "object"}, "exceptionDetails": {"text": "Uncaught", "lineNumber": 0}}})",
       {{"ok", false}, {"msg", "js_exception: Uncaught"}}},
      {R"({"result": {"exceptionDetails": {"lineNumber": 3}}})", {{"ok", false}, {"msg", "js_exception: ?"}}},
      // An empty exceptionDetails is no exception.
      {R"({"result": {"result": {"type": "number", "value": 5}, "exceptionDetails": {}}})", 5},
      {R"({"result": {"result": {"type": "undefined"}}})", {{"ok", false}, {"msg", "js returned undefined"}}},
      {R"({"id": 9})", no_value},
      {R"({"result": {}})", no_value},
      {R"({"result": {"result": {"type": "object", "subtype": "null", "value": null}}})", no_value},
      {R"({"result": {"result": {"type": "boolean", "value": false}}})", no_value},
      {R"({"result": {"result": {"type": "number", "value": 0}}})", no_value},
      {R"({"result": {"result": {"type": "number", "value": 0.0}}})", no_value},
      {R"({"result": {"result": {"type": "string", "value": ""}}})", no_value},
      {R"({"result": {"result": {"type": "object", "value": {}}}})", no_value},
      {R"({"result": {"result": {"type": "object", "value": []}}})", no_value},
      {R"({"result": {"result": {"type": "boolean", "value": true}}})", true},
      {R"({"result": {"result": {"type": "number", "value": -1.5}}})", -1.5},
      {R"({"result": {"result": {"type": "string", "value": "texto"}}})", "texto"},
      {R"({"result": {"result": {"type": "object", "value": [0]}}})", Json::array({0})},
      {R"({"result": {"result": {"type": "object", "value": {"ok": false, "msg": "m"}}}})",
       {{"ok", false}, {"msg", "m"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.reply);
    EXPECT_EQ(BraveController::extract_result(Json::parse(tc.reply)), tc.expected);
  }
}

TEST(ExtractResult, KeepsTheMembersOfTheReturnedRecordInOrder) {
  Json reply = Json::parse(
      R"({"result": {"result": {"type": "object", "value": {"ok": true, "panel": 1, "stake": 3}}}})");
  EXPECT_EQ(to_json_text(BraveController::extract_result(reply)), R"({"ok": true, "panel": 1, "stake": 3})");
}

}  // namespace
}  // namespace quorvane::test
