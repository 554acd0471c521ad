// DevTools request framing and the reading of evaluation replies as page results.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "brave_controller.h"
#include "cdp_connection.h"
#include "json_input.h"

namespace quorvane::test {
namespace {

// An absent session leaves the member out altogether instead of writing null, and null parameters
// become an empty object.
TEST(CdpFraming, MembersInOrderAndSessionIdOnlyWhenGiven) {
  EXPECT_EQ(
      to_json_text(cdp_request_frame(3, "Runtime.evaluate", Json{{"expression", "1"}}, std::string("S1"))),
      R"({"id": 3, "method": "Runtime.evaluate", "params": {"expression": "1"}, "sessionId": "S1"})");
  EXPECT_EQ(to_json_text(cdp_request_frame(4, "Page.enable", Json(), std::nullopt)),
            R"({"id": 4, "method": "Page.enable", "params": {}})");
}

// The cases fix an order of precedence. A protocol error wins even when a result comes with it,
// then a non-empty exceptionDetails, then the type "undefined". After those, null, false, zero,
// empty text and empty containers all count as no value, and what remains is returned as it
// stands.
TEST(ExtractResult, RepliesBecomePageResults) {
  const Json no_value = {{"ok", false}, {"msg", "no value in result"}};
  struct Case {
    const char* reply;
    Json expected;
  };
  // Emptiness is judged on the outer value alone: [] is no value but [0] is one. A script that
  // returns false or 0 therefore looks the same as one that returned nothing, so page scripts have
  // to wrap such answers in a record.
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
    // Failures come back in the same shape a page script uses for its own, {"ok": false, "msg":
    // ...}, so by this route the two can be told apart by their words alone.
    EXPECT_EQ(BraveController::extract_result(Json::parse(tc.reply)), tc.expected);
  }
}

// Code asks a reply which kind of failure it holds, never its words: a refused call, a script
// that threw and a script that gave nothing are told apart, and the page's own failure record
// is a value like any other.
TEST(DevtoolsReply, FailuresComeTyped) {
  using Kind = DevtoolsError::Kind;
  struct Case {
    const char* reply;
    // Empty when the reply is a success.
    std::optional<Kind> kind;
    // The browser's own words, without the "cdp_error: " or "js_exception: " prefix that
    // extract_result adds. The undefined and no-value kinds have none.
    std::string detail;
  };
  const std::vector<Case> cases = {
      {R"({"id": 1, "error": {"code": -32000, "message": "Target crashed"}})", Kind::protocol,
       "Target crashed"},
      {R"({"result": {"exceptionDetails": {"text": "Uncaught (in promise) Error: x"}}})",
       Kind::script_exception, "Uncaught (in promise) Error: x"},
      {R"({"result": {"result": {"type": "undefined"}}})", Kind::undefined, ""},
      {R"({"result": {"result": {"type": "boolean", "value": false}}})", Kind::no_value, ""},
      {R"({"result": {"result": {"type": "object", "value": {"ok": false, "msg": "cdp_error: x"}}}})",
       std::nullopt, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.reply);
    const DevtoolsReply r = DevtoolsReply::read(Json::parse(tc.reply));
    // Has to be an assertion: the checks below dereference error() whenever a kind is expected.
    ASSERT_EQ(r.error().has_value(), tc.kind.has_value());
    EXPECT_EQ(r.ok(), !tc.kind);
    if (tc.kind) {
      EXPECT_EQ(r.error()->kind, *tc.kind);
      EXPECT_EQ(r.error()->detail, tc.detail);
      // A failed reply carries no value, not even the false that made it a no_value failure.
      EXPECT_TRUE(r.value().is_null());
    }
  }
}

TEST(ExtractResult, KeepsTheMembersOfTheReturnedRecordInOrder) {
  Json reply = Json::parse(
      R"({"result": {"result": {"type": "object", "value": {"ok": true, "panel": 1, "stake": 3}}}})");
  // The record comes out of both "result" wrappers, with the type description left behind.
  EXPECT_EQ(to_json_text(BraveController::extract_result(reply)), R"({"ok": true, "panel": 1, "stake": 3})");
}

// A message counts as the reply only when it is an object whose id is the integer 7. The text "7"
// and the floating 7.0 don't match, and neither does another request's id. Events and non-object
// JSON are passed over without an error, so a caller can keep reading until its reply arrives.
TEST(CdpMessage, TheReplyOrATargetCrashOrNothing) {
  struct Case {
    std::string text;
    bool reply;
    // Set by the Inspector.targetCrashed event, which has no id and so can never arrive as a
    // reply.
    bool crashed;
  };
  const Case cases[] = {
      {R"({"id": 7, "result": {}})", true, false},
      {R"({"id": 8, "result": {}})", false, false},
      {R"({"id": "7", "result": {}})", false, false},
      {R"({"id": 7.0, "result": {}})", false, false},
      {R"({"method": "Inspector.targetCrashed", "params": {}})", false, true},
      {R"({"method": "Runtime.consoleAPICalled", "params": {}})", false, false},
      {R"([{"id": 7}])", false, false},
      {"null", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CdpMessage m = read_cdp_message(c.text, 7, "Runtime.evaluate");
    EXPECT_EQ(m.reply.has_value(), c.reply);
    EXPECT_EQ(m.target_crashed, c.crashed);
  }
  // Text that doesn't parse throws instead of being passed over. The last text is well-formed
  // JSON, but its 70 arrays inside an object exceed the nesting bound, and it fails with the same
  // message.
  for (const std::string bad :
       {std::string("{nope"), std::string(""),
        "{\"id\": 7, \"result\": " + std::string(70, '[') + std::string(70, ']') + "}"}) {
    try {
      read_cdp_message(bad, 7, "Runtime.evaluate");
      ADD_FAILURE() << "no failure for " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("DevTools message is not JSON"), std::string::npos) << e.what();
    }
  }
}

// A DevTools stand-in on a free port that answers the first request with the messages
// `answer` makes of its id, then waits for the client to go.
class FakeDevTools {
 public:
  // Port 0 lets the system choose a free port. The acceptor is listening before the thread starts,
  // so a client may connect as soon as the constructor returns. The thread copies `answer`, since
  // the parameter is gone by the time a request arrives; whatever `answer` itself refers to must
  // outlive this object.
  explicit FakeDevTools(std::function<std::vector<std::string>(long long)> answer)
      : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, answer] {
      try {
        // Blocks until a client connects. A test that never opened a connection would hang in the
        // destructor's join.
        boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(acceptor_.accept());
        // Zero lifts Beast's limit on the size of incoming messages.
        ws.read_message_max(0);
        ws.accept();
        boost::beast::flat_buffer in;
        ws.read(in);
        // The answers must carry the id the client chose, or it would not take them as its reply.
        const long long id = Json::parse(boost::beast::buffers_to_string(in.data()))["id"].get<long long>();
        ws.text(true);
        for (const auto& m : answer(id)) ws.write(boost::asio::buffer(m));
        // A flat_buffer appends what it reads, so the first request is dropped before the next
        // read.
        in.clear();
        // Keeps the server's end open until the client leaves. Returning straight after the writes
        // would drop the connection, and a test could not tell that from the client closing it.
        ws.read(in);
      } catch (const std::exception&) {
        // the client went away
      }
    });
  }
  // Waits for the thread, which ends once the client has gone. Tests declare the connection after
  // this object, so it is destroyed first.
  ~FakeDevTools() { thread_.join(); }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  // Declared before the acceptor, which needs it when it is constructed and must be destroyed
  // before it.
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(CdpConnection, AMessageOverTheCapEndsTheConnection) {
  // The filler alone is MAX_CDP_MESSAGE bytes, so the JSON around it takes the message over the
  // cap.
  const std::string huge_event = R"({"method": "Runtime.consoleAPICalled", "params": {"x": ")" +
                                 std::string(MAX_CDP_MESSAGE, 'x') + "\"}}";
  // A valid reply follows the oversized event. The request must fail all the same, which shows
  // that the event is not merely skipped.
  FakeDevTools devtools([&](long long id) {
    return std::vector<std::string>{huge_event, R"({"id": )" + std::to_string(id) + R"(, "result": {}})"};
  });
  auto conn = CdpConnection::open(devtools.url(), "http://127.0.0.1", 5.0);
  try {
    conn->request(1, "Runtime.evaluate", Json::object(), std::nullopt, 10.0);
    ADD_FAILURE() << "no failure";
  } catch (const CdpWsError& e) {
    EXPECT_EQ(std::string(e.what()),
              "waiting for the reply to Runtime.evaluate: DevTools message over 8 MB; connection closed");
  }
  // The connection stays unusable after the failure: a later request throws as well, so the caller
  // has to open a new one.
  EXPECT_THROW(conn->request(2, "Runtime.evaluate", Json::object(), std::nullopt, 1.0), CdpWsError);
}

// The counterpart below the cap: a 1 MB event arrives first, is read and passed over, and the
// reply behind it is still found.
TEST(CdpConnection, EventsUnderTheCapPassBy) {
  const std::string big_event =
      R"({"method": "Runtime.consoleAPICalled", "params": {"x": ")" + std::string(1024 * 1024, 'x') + "\"}}";
  FakeDevTools devtools([&](long long id) {
    return std::vector<std::string>{big_event,
                                    R"({"id": )" + std::to_string(id) + R"(, "result": {"v": 1}})"};
  });
  auto conn = CdpConnection::open(devtools.url(), "http://127.0.0.1", 5.0);
  EXPECT_EQ(conn->request(1, "Runtime.evaluate", Json::object(), std::nullopt, 10.0)["result"]["v"], 1);
  conn->close();
}

}  // namespace
}  // namespace quorvane::test
