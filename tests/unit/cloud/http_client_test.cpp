/*
 * Runs the HTTP client against a local server and checks what a caller gets back: parsed JSON, a
 * plain response, or an exception whose type and text tell the failure. The fixture's handler
 * records a request and then answers it through a function that the test sets beforehand. The
 * request functions print nothing themselves, so `reported` plays the caller that prints the
 * failure and passes it on. That lets one call be checked both on the console and in the
 * exception. Limits on time, size and nesting are tried against the same server.
 */
#include "http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json_input.h"
#include "local_http_server.h"
#include "request_failure.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// A copy of what the handler saw, kept after the library's request object is gone. The flag is
// separate because a missing header and an empty one both read as an empty string.
struct SeenRequest {
  std::string method, path, api_key, content_type, body;
  bool has_api_key = false;
};

// Every request is recorded and answered by `reply`, which the test sets.
class HttpJsonTest : public ::testing::Test {
 protected:
  // Recording comes before answering, so a request is on record even if its reply is slow or the
  // client gives up on it.
  void SetUp() override {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        seen_.push_back({req.method, req.path, req.get_header_value("x-api-key"),
                         req.get_header_value("Content-Type"), req.body, req.has_header("x-api-key")});
      }
      // Called after the lock is released, so a reply that sleeps does not block seen().
      reply(req, res);
    };
    srv_.server.Get(".*", handle);
    srv_.server.Post(".*", handle);
    srv_.start();
  }

  // Returns a copy made under the lock, which the test can read while the server goes on.
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lk(mu_);
    return seen_;
  }

  // Status and raw body of the next replies.
  void answer(int status, std::string body) {
    // Captures by value, because the function runs on a server thread after answer() has returned.
    reply = [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
  }

  // Calling an empty std::function throws, so a test sets this before its first request.
  std::function<void(const httplib::Request&, httplib::Response&)> reply;
  LocalHttpServer srv_;
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// What whoever handles a failure does: the request's own line, once, and the failure goes on.
Json reported(const std::function<Json()>& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    print_request_failure(e);
    // A bare throw passes on the original object. Throwing `e` would copy only its std::exception
    // part, and the tests' catches by type would no longer match.
    throw;
  }
}

TEST_F(HttpJsonTest, GetCarriesBothHeadersAndNoBody) {
  answer(200, R"({"enabled": true, "unit_brl": 2.0, "strategy": "S1"})");
  ConsoleCapture console;
  const Json state = http_json("GET", srv_.url("/api/v1/operator/state"), "qvo_key_123");
  // The text comes back with its members in the order received, unit_brl before strategy, and with
  // 2.0 still written as a decimal.
  EXPECT_EQ(to_json_text(state), R"({"enabled": true, "unit_brl": 2.0, "strategy": "S1"})");
  EXPECT_TRUE(console.lines().empty());

  const auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].method, "GET");
  EXPECT_EQ(s[0].path, "/api/v1/operator/state");
  EXPECT_EQ(s[0].api_key, "qvo_key_123");
  EXPECT_EQ(s[0].content_type, "application/json");
  EXPECT_EQ(s[0].body, "");
}

TEST_F(HttpJsonTest, PostSendsTheBodyAsJsonText) {
  answer(200, "[]");  // a reply that is not an object is returned as it is
  Json hb = Json::object();
  hb["current_round_idx"] = 1;
  hb["daily_pnl_brl"] = 317.737088;
  hb["nota"] = "sessão";
  const Json reply_value = http_json("POST", srv_.url("/api/v1/operator/heartbeat"), "qvo_k", hb);
  EXPECT_EQ(reply_value, Json::array());

  const auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].method, "POST");
  EXPECT_EQ(s[0].body, R"({"current_round_idx": 1, "daily_pnl_brl": 317.737088, "nota": "sessão"})");
  EXPECT_EQ(s[0].api_key, "qvo_k");
  EXPECT_EQ(s[0].content_type, "application/json");
}

// An error status gives HttpStatusError with the code and the full body; a successful status with
// an unreadable body gives a plain HttpError. The printed line cuts the body at 200 characters:
// 200 two-byte letters are 400 bytes, where a cut by bytes would leave 100.
TEST_F(HttpJsonTest, FailuresPrintOneLineAndTellTheirKind) {
  std::string long_body;
  for (int i = 0; i < 250; ++i) long_body += "ã";  // 2 bytes each
  long_body += std::string(250, 'x');
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += "ã";

  struct Case {
    const char* name;
    int status;
    std::string body;
    int code;  // 0: not a status failure
    std::string line;
    std::string what;
  };
  // An empty line or text here means that the wording is not compared. A status without a standard
  // phrase, 599, gives a message that ends after the number.
  const Case cases[] = {
      {"401 with a long body", 401, long_body, 401, "  HTTP 401: " + first_200,
       "HTTP Error 401: Unauthorized"},
      {"403", 403, R"({"detail": "no"})", 403, R"(  HTTP 403: {"detail": "no"})",
       "HTTP Error 403: Forbidden"},
      {"500 without body", 500, "", 500, "  HTTP 500: ", "HTTP Error 500: Internal Server Error"},
      {"error body not UTF-8", 404, "a\xff!", 404, "  HTTP 404: a\xEF\xBF\xBD!", "HTTP Error 404: Not Found"},
      {"unknown status", 599, "x", 599, "  HTTP 599: x", "HTTP Error 599"},
      {"success with empty body", 200, "", 0, "", ""},
      {"success, not JSON", 200, "<html>oi</html>", 0, "", ""},
      {"success, not UTF-8", 200, "{\"a\": \"\xff\"}", 0, "  network: reply is not valid UTF-8 text",
       "reply is not valid UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    ConsoleCapture console;
    try {
      reported([&] { return http_json("GET", srv_.url("/api/v1/zgap/state"), "qvo_k"); });
      ADD_FAILURE() << "no failure raised";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(c.code, e.code());
      // The exception keeps the body uncut and with its invalid bytes; only the printed line is
      // shortened and repaired.
      EXPECT_EQ(e.body(), c.body);
      EXPECT_EQ(e.what(), c.what);
    } catch (const HttpError& e) {
      EXPECT_EQ(c.code, 0) << e.what();
      if (!c.what.empty()) {
        EXPECT_EQ(e.what(), c.what);
      }
      ASSERT_EQ(console.lines().size(), 1u);
      // This holds for the unpinned cases too: whatever the parser's wording, the printed line
      // repeats the exception's text.
      EXPECT_EQ(console.lines()[0], "  network: " + std::string(e.what()));
    }
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 1u);
    if (!c.line.empty()) {
      EXPECT_EQ(lines[0], c.line);
    }
  }
}

TEST(HttpJson, NoServerIsANetworkFailure) {
  ConsoleCapture console;
  const std::string url = "http://127.0.0.1:" + std::to_string(free_port()) + "/api/v1/me";
  // The request function itself prints nothing: its failure is reported where it is handled.
  EXPECT_THROW(http_json("GET", url, "qvo_k"), HttpError);
  EXPECT_TRUE(console.lines().empty());
  EXPECT_THROW(reported([&] { return http_json("GET", url, "qvo_k"); }), HttpError);
  ASSERT_EQ(console.lines().size(), 1u);
  // Searching backwards from position 0 can match only at the start. The rest of the line is left
  // open, since it is the text of a failed connection.
  EXPECT_EQ(console.lines()[0].rfind("  network: ", 0), 0u) << console.lines()[0];
}

// The server sleeps for 1.5 s against a bound of 0.3 s, a gap wide enough for a slow machine. The
// bounded variant is called so that the test can choose its own limit.
TEST_F(HttpJsonTest, SilenceLongerThanTheBoundFails) {
  reply = [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("{}", "application/json");
  };
  ConsoleCapture console;
  try {
    reported([&] { return detail::http_json_bounded("GET", srv_.url("/slow"), "qvo_k", std::nullopt, 0.3); });
    ADD_FAILURE() << "no failure raised";
  } catch (const HttpStatusError&) {
    ADD_FAILURE() << "a time-out is not a status failure";
  } catch (const HttpError& e) {
    EXPECT_EQ(std::string(e.what()), "timed out: no data for 0.3 s");
  }
  EXPECT_EQ(console.lines(), std::vector<std::string>{"  network: timed out: no data for 0.3 s"});
}

// Unlike http_json, this call returns a 404 as a result and sends no key header. It throws only
// when there is no reply to return.
TEST_F(HttpJsonTest, PlainGetReturnsAnyStatusQuietly) {
  answer(404, "nada");
  ConsoleCapture console;
  const HttpResponse r = http_get(srv_.url("/json/version"), 2.0);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "nada");
  EXPECT_TRUE(seen()[0].api_key.empty());
  EXPECT_FALSE(seen()[0].has_api_key);
  EXPECT_THROW(http_get("http://127.0.0.1:" + std::to_string(free_port()) + "/json", 2.0), HttpError);
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(HttpJsonTest, ABodyOverTheBoundIsRefused) {
  // Sent with its length announced, and in chunks that never say how long they will go on.
  const std::string big = "[\"" + std::string(MAX_REPLY_BODY, 'x') + "\"]";
  const std::string refused = "reply larger than 8 MB refused";
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    reply = [&](const httplib::Request&, httplib::Response& res) {
      if (!chunked) return res.set_content(big, "application/json");
      // The library calls this again with the offset reached so far. Each call writes at most 64
      // KB, and done() ends the body once the offset reaches its size.
      res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
        if (offset >= big.size()) {
          sink.done();
          return true;
        }
        return sink.write(big.data() + offset, std::min<size_t>(64 * 1024, big.size() - offset));
      });
    };
    ConsoleCapture console;
    try {
      reported([&] { return http_json("GET", srv_.url("/api/v1/zgap/state"), "qvo_k"); });
      ADD_FAILURE() << "no failure raised";
    } catch (const HttpStatusError&) {
      ADD_FAILURE() << "not a status failure";
    } catch (const HttpError& e) {
      EXPECT_EQ(std::string(e.what()), refused);
    }
    EXPECT_EQ(console.lines(), std::vector<std::string>{"  network: " + refused});
    // The plain request is held to the same limit with the same text.
    try {
      http_get(srv_.url("/json"), 10.0);
      ADD_FAILURE() << "no failure raised";
    } catch (const HttpError& e) {
      EXPECT_EQ(std::string(e.what()), refused);
    }
  }
  // Just under the bound is read whole.
  answer(200, "\"" + std::string(MAX_REPLY_BODY - 2, 'y') + "\"");
  // The two quotes bring the body to exactly MAX_REPLY_BODY bytes, so the bound itself is still
  // accepted. The decoded string is two bytes shorter.
  EXPECT_EQ(http_json("GET", srv_.url("/x"), "qvo_k").get<std::string>().size(), MAX_REPLY_BODY - 2);
}

TEST_F(HttpJsonTest, JsonNestedTooDeepIsRefused) {
  // Depth 2 gives "[[]]". The test takes the deepest accepted text and then one level more, which
  // pins the limit from both sides.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  answer(200, nested(MAX_JSON_DEPTH));
  EXPECT_NO_THROW(http_json("GET", srv_.url("/x"), "qvo_k"));
  answer(200, nested(MAX_JSON_DEPTH + 1));
  ConsoleCapture console;
  EXPECT_THROW(reported([&] { return http_json("GET", srv_.url("/x"), "qvo_k"); }), HttpError);
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_NE(console.lines()[0].find("reply is not JSON: "), std::string::npos) << console.lines()[0];
  EXPECT_NE(console.lines()[0].find("nested deeper than 64 levels"), std::string::npos) << console.lines()[0];
}

TEST(Utf8, ValidationAndLossyPrefix) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"ção → ✓ 🚀", true},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::is_valid_utf8(c.text), c.valid) << c.text;

  // The length counts characters: these five take 9 bytes. A bad byte becomes one U+FFFD of its
  // own, so two in a row give two.
  EXPECT_EQ(detail::utf8_prefix_lossy("ção → ✓ 🚀", 5), "ção →");
  EXPECT_EQ(detail::utf8_prefix_lossy("a\xff\xfe!", 10), "a\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(detail::utf8_prefix_lossy("abc", 0), "");
}

}  // namespace
}  // namespace quorvane::test
