// The simulated cloud: keys, the state it reflects back, z-gap, the control API, the crash stream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "sim_process.h"

namespace quorvane::test {
namespace {

// call() fills this from any HTTP answer, error statuses included. The body stays a null Json when
// the answer carries none, so a test that reads fields from it relies on the endpoint having
// replied with JSON.
struct Reply {
  int status = 0;
  Json body;
};

// Any method other than "GET" goes out as a POST, and the body is used only there. An empty key
// leaves the x-api-key header out altogether, which is how a request with no key is made. Refusals
// such as 401 or 500 come back as ordinary replies; only a missing answer or a body that is not
// JSON throws.
Reply call(const SimProcess& sim, const std::string& method, const std::string& path, const std::string& key,
           const std::string& body = "") {
  httplib::Client c("127.0.0.1", sim.port());
  c.set_read_timeout(10);
  httplib::Headers h;
  if (!key.empty()) h.emplace("x-api-key", key);
  auto res = method == "GET" ? c.Get(path.c_str(), h) : c.Post(path.c_str(), h, body, "application/json");
  if (!res) throw std::runtime_error("no reply from " + path);
  Reply r{res->status, Json()};
  if (!res->body.empty()) r.body = Json::parse(res->body);
  return r;
}

// The second tenant is a copy of the first, differing only in its key and in auto_click_enabled,
// so a 403 for it can be put down to that flag alone.
Json tenants_with_locked_second() {
  Json t = SimProcess::default_tenants();
  Json second = t["tenants"][0];
  second["api_key"] = "qvo_locked_tenant";
  second["auto_click_enabled"] = false;
  t["tenants"].push_back(second);
  return t;
}

TEST(SimCloud, KeysDecideEveryCallTheSameWay) {
  SimProcess sim({to_json_text(tenants_with_locked_second())});
  const std::string good = SimProcess::default_api_key();
  struct Case {
    std::string method, path;
  };
  const Case calls[] = {{"GET", "/api/v1/operator/state"},
                        {"POST", "/api/v1/operator/state"},
                        {"GET", "/api/v1/me"},
                        {"GET", "/api/v1/strategies"},
                        {"POST", "/api/v1/operator/heartbeat"},
                        {"GET", "/api/v1/zgap/state"}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(call(sim, c.method, c.path, "").status, 401);
    EXPECT_EQ(call(sim, c.method, c.path, "qvo_nobody").status, 401);
    EXPECT_EQ(call(sim, c.method, c.path, "qvo_locked_tenant").status, 403);
    // The "{}" is there for the POST calls, since the heartbeat refuses a body that is not a JSON
    // object; call() ignores it for a GET.
    EXPECT_EQ(call(sim, c.method, c.path, good, "{}").status, 200);
  }
  httplib::Client c("127.0.0.1", sim.port());
  // Only refused requests are made here, because an accepted stream stays open and would hold up a
  // plain Get; the stream tests read theirs on a separate thread.
  EXPECT_EQ(c.Get("/api/v1/stream?api_key=qvo_nobody")->status, 401);
  EXPECT_EQ(c.Get("/api/v1/stream?api_key=qvo_locked_tenant")->status, 403);
  // The stream takes its key from the query only.
  EXPECT_EQ(c.Get("/api/v1/stream", {{"x-api-key", good}})->status, 401);
}

TEST(SimCloud, IdentityStrategiesAndDefaults) {
  SimProcess sim;
  const std::string key = SimProcess::default_api_key();
  EXPECT_EQ(call(sim, "GET", "/api/v1/me", key).body, (Json{{"name", "Cliente Teste"}, {"id", 42}}));
  const Json strategies = call(sim, "GET", "/api/v1/strategies", key).body;
  // Stops the test unless there is exactly one strategy, so the [0] lookups below have an element
  // to read.
  ASSERT_EQ(strategies["strategies"].size(), 1u);
  EXPECT_EQ(strategies["strategies"][0]["code"], "S1");
  EXPECT_EQ(strategies["strategies"][0]["schedule"].size(), 2u);

  const Json st = call(sim, "GET", "/api/v1/operator/state", key).body;
  EXPECT_EQ(st["jitter_min_ms"], 50);   // from the tenant file
  EXPECT_EQ(st["op_days"], "1234567");  // filled in by the cloud
  EXPECT_TRUE(st["paused_reason"].is_null());
  EXPECT_EQ(st["current_round_idx"], 0);
}

TEST(SimCloud, HeartbeatsAreKeptAndReflectedUntilANewSession) {
  SimProcess sim;
  const std::string key = SimProcess::default_api_key();
  const Json beat = Json::parse(
      R"({"current_round_idx": 3, "cycles_completed": 1, "cycles_lost": 0, "daily_pnl_brl": -2.5,
          "pnl_total_brl": -2.5, "cap_diario_count": 4})");
  const Reply r = call(sim, "POST", "/api/v1/operator/heartbeat", key, to_json_text(beat));
  EXPECT_EQ(r.body["zgap"], (Json{{"color", "green"}, {"z", 1.2}}));

  Json st = call(sim, "GET", "/api/v1/operator/state", key).body;
  EXPECT_EQ(st["current_round_idx"], 3);
  EXPECT_EQ(st["daily_pnl_brl"], -2.5);
  // Comparing with a one-element array checks two things at once: the heartbeat was stored exactly
  // once, and with all its fields unchanged.
  EXPECT_EQ(sim.get("/control/heartbeats"), Json::array({beat}));

  // The new session puts the reflected figures back to their starting values: the round index goes
  // from 3 to 0 and the daily result from -2.5 to 0.0.
  sim.post("/control/new_session");
  st = call(sim, "GET", "/api/v1/operator/state", key).body;
  EXPECT_EQ(st["current_round_idx"], 0);
  EXPECT_EQ(st["daily_pnl_brl"], 0.0);

  // The first body is cut short and does not parse; the second is valid JSON but an array, not an
  // object. Both must give 400.
  EXPECT_EQ(call(sim, "POST", "/api/v1/operator/heartbeat", key, "[1, 2").status, 400);
  EXPECT_EQ(call(sim, "POST", "/api/v1/operator/heartbeat", key, "[1, 2]").status, 400);
}

TEST(SimCloud, OperatorSwitchOffAndControlChangesShowInTheState) {
  SimProcess sim;
  const std::string key = SimProcess::default_api_key();
  EXPECT_EQ(call(sim, "POST", "/api/v1/operator/state", key, R"({"enabled": false})").status, 200);
  EXPECT_EQ(call(sim, "GET", "/api/v1/operator/state", key).body["enabled"], false);
  // The operator may switch itself off, nothing else.
  call(sim, "POST", "/api/v1/operator/state", key, R"({"enabled": false, "unit_brl": 50})");
  EXPECT_EQ(call(sim, "GET", "/api/v1/operator/state", key).body["unit_brl"], 1.0);

  // The control route may set fields that the operator's own POST leaves untouched, and it also
  // turns enabled back on after the switch-off above.
  sim.post("/control/state", Json{{"paused_reason", "cap_diario"}, {"unit_brl", 2.0}, {"enabled", true}});
  Json st = call(sim, "GET", "/api/v1/operator/state", key).body;
  EXPECT_EQ(st["paused_reason"], "cap_diario");
  EXPECT_EQ(st["unit_brl"], 2.0);
  sim.post("/control/state", Json{{"paused_reason", nullptr}});
  st = call(sim, "GET", "/api/v1/operator/state", key).body;
  // Must come before the null check: st is not const, so st["paused_reason"] would insert a null
  // for a missing key and the next line would pass even if the cloud had dropped the field.
  ASSERT_TRUE(st.contains("paused_reason"));
  EXPECT_TRUE(st["paused_reason"].is_null());

  // SimProcess::post throws when the simulator refuses, so these cover an unknown tenant key and a
  // body that is not an object.
  EXPECT_THROW(sim.post("/control/state?api_key=qvo_nobody", Json::object()), std::runtime_error);
  EXPECT_THROW(sim.post("/control/state", Json::array()), std::runtime_error);
}

TEST(SimCloud, ZgapColourSetOrFollowingASchedulePerCrash) {
  // These arguments keep the round clock stopped, so the schedule below advances only on the
  // crashes this test posts.
  SimProcess sim({"", true, 1, false});
  const std::string key = SimProcess::default_api_key();
  sim.post("/control/zgap", Json{{"color", "red"}, {"z", nullptr}});
  EXPECT_EQ(call(sim, "GET", "/api/v1/zgap/state", key).body["color"], "red");

  sim.post("/control/zgap", Json{{"schedule", {"green", "yellow"}}});
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // The colour is read before each crash, so the three reads see 0, 1 and 2 crashes: green,
    // yellow, then green again as the two-entry schedule wraps. The loop's last crash is the
    // third, which is why the heartbeat afterwards reports yellow.
    seen.push_back(call(sim, "GET", "/api/v1/zgap/state", key).body["color"]);
    sim.post("/control/crash", Json{{"value", 1.5}});
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"green", "yellow", "green"}));
  EXPECT_EQ(call(sim, "POST", "/api/v1/operator/heartbeat", key, "{}").body["zgap"]["color"], "yellow");
  EXPECT_THROW(sim.post("/control/zgap", Json{{"schedule", Json::array()}}), std::runtime_error);
}

TEST(SimCloud, RequestsAreRecordedAndFaultsInjected) {
  SimProcess sim;
  const std::string key = SimProcess::default_api_key();
  call(sim, "GET", "/api/v1/operator/state?x=1", key);
  // The filter matches the path without its query string; the query is recorded in a field of its
  // own.
  const Json seen = sim.get("/control/requests?path=/api/v1/operator/state");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["query"], "x=1");
  EXPECT_EQ(seen[0]["headers"]["x-api-key"], key);

  // A count of 2 fails exactly the next two requests to that path, and the third is served
  // normally again.
  sim.post("/control/fail", Json{{"path", "/api/v1/operator/state"}, {"status", 500}, {"count", 2}});
  EXPECT_EQ(call(sim, "GET", "/api/v1/operator/state", key).status, 500);
  EXPECT_EQ(call(sim, "GET", "/api/v1/operator/state", key).status, 500);
  EXPECT_EQ(call(sim, "GET", "/api/v1/operator/state", key).status, 200);
  EXPECT_THROW(sim.post("/control/fail", Json{{"path", "/x"}}), std::runtime_error);
}

// Reads one stream in the background, keeping everything it received.
class StreamReader {
 public:
  StreamReader(int port, const std::string& path) {
    // Started in the constructor body, when every member the thread touches has already been
    // initialised.
    thread_ = std::thread([this, port, path] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(30);
      auto res = c.Get(path.c_str(), {{"Accept", "text/event-stream"}}, [this](const char* data, size_t n) {
        std::lock_guard<std::mutex> lk(mu_);
        text_.append(data, n);
        // Returning false makes httplib abandon the request. The flag is looked at only when data
        // arrives, so after stop_ is set the thread lasts until the next chunk, the end of the
        // stream or the 30 s read timeout.
        return !stop_;
      });
      // Stored before done_, so a test that has seen done() return true reads the final value
      // here. An empty result means the transfer broke off instead of completing.
      ended_with_error_ = !res;
      done_ = true;
    });
  }
  ~StreamReader() {
    stop_ = true;
    // The thread uses this object's members, so it has to finish before they are destroyed.
    thread_.join();
  }
  std::string text() const {
    std::lock_guard<std::mutex> lk(mu_);
    return text_;
  }
  bool done() const { return done_; }
  bool ended_with_error() const { return ended_with_error_; }

 private:
  mutable std::mutex mu_;
  std::string text_;
  std::atomic<bool> stop_{false}, done_{false}, ended_with_error_{false};
  std::thread thread_;
};

TEST(SimCloud, StreamFramesCrashesRawTextAndKeepAlives) {
  SimProcess sim({"", true, 1, false});
  // A short interval brings a keep-alive well inside the 5 s wait, and gives the reader regular
  // chunks on which to notice stop_.
  sim.post("/control/stream/config", Json{{"keepalive_ms", 100}});
  StreamReader reader(sim.port(), "/api/v1/stream?api_key=" + SimProcess::default_api_key());
  // The reader connects on its own thread, so the crash is posted only once its stream is open.
  ASSERT_TRUE(sim.wait_streams(1, 5));
  sim.post("/control/crash", Json{{"value", 2.35}});
  sim.post("/control/stream/raw", Json{{"text", "event: crash\r\ndata: {}\r\n\r\n"}});
  ASSERT_TRUE(
      SimProcess::wait_until([&] { return reader.text().find(": keep-alive\n") != std::string::npos; }, 5));

  const std::string text = reader.text();
  EXPECT_NE(text.find("event: crash\ndata: {\"value\": 2.35}\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("event: crash\r\ndata: {}\r\n\r\n"), std::string::npos) << text;

  sim.post("/control/stream/drop");
  ASSERT_TRUE(SimProcess::wait_until([&] { return reader.done(); }, 5));
  EXPECT_TRUE(reader.ended_with_error());  // cut, not ended cleanly
}

TEST(SimCloud, StreamCarriesEachGameRoundsCrashInOrder) {
  SimProcess sim({"", true, 1, false});
  // Queued while the clock is stopped, so the current round takes 1.0 and the following one 1.2.
  sim.post("/control/game/next_crash", Json{{"values", {1.0, 1.2}}});
  sim.post("/control/stream/config", Json{{"keepalive_ms", 100}});
  StreamReader reader(sim.port(), "/api/v1/stream?api_key=" + SimProcess::default_api_key());
  ASSERT_TRUE(sim.wait_streams(1, 5));
  // Read before the clock starts, while the round number cannot move on.
  const int64_t first = sim.round()["round_id"];
  sim.post("/control/game/config", Json{{"running", true}});
  ASSERT_TRUE(SimProcess::wait_until(
      [&] { return reader.text().find("\"round_id\": " + std::to_string(first + 1)) != std::string::npos; },
      20));
  const std::string text = reader.text();
  // The closing brace is part of the search, so round 7 cannot match a frame for round 70.
  const auto a = text.find("data: {\"value\": 1.0, \"round_id\": " + std::to_string(first) + "}");
  const auto b = text.find("data: {\"value\": 1.2, \"round_id\": " + std::to_string(first + 1) + "}");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  // Means something only after the two checks above: npos is the largest value, so a missing
  // second frame would otherwise pass as "later".
  EXPECT_LT(a, b);
}

}  // namespace
}  // namespace quorvane::test
