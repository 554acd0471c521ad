// The browser connection against real headless Chromium (finding or launching the
// browser, choosing and attaching to the game frame, requests with one reconnect), plus the
// fake DevTools endpoint for the failures Chromium cannot be made to produce on demand (a
// reset connection, a message that is not JSON).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "brave_controller.h"
#include "cdp_connection.h"
#include "chromium.h"
#include "config.h"
#include "fake_devtools.h"
#include "fixture_site.h"
#include "settings.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// Exercises the controller and the raw DevTools connection in two groups that share port 9222. The
// NoBrowserYet tests first make sure nothing is listed on the port, then bring up their own
// Chromium through a wrapper or a fake endpoint. The WithBrowser tests share one headless Chromium
// and open and close their own tabs in it. gtest runs suites in the order they are first defined,
// unless shuffled, so the tests that need a free port come before the shared browser starts.
// Captured console output is compared line by line, so a changed message in the controller breaks
// these tests too.
Port9222Lock port_lock;

FixtureSite& site() { return shared_fixture_site(); }

// Polls /proc/<pid> every 50 ms. A zombie keeps its /proc entry until its parent reaps it, so true
// means the process was both ended and collected, not merely that it exited. The deadline is
// looked at only after a successful stat, so even a zero timeout gets one look.
bool wait_gone(pid_t pid, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  struct stat st;
  while (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A tab that is closed again when the test ends.
class Tab {
 public:
  explicit Tab(const std::string& url) : id_(open_tab(url)) {}
  // Blocks until the listing no longer shows this tab. A provider iframe left over from it could
  // otherwise be picked up by provider_frame() or connect_target() in the next test.
  ~Tab() {
    // An exception that escapes a destructor ends the whole test program, so a failed close is
    // swallowed and the wait below still runs.
    try {
      close_tab(id_);
    } catch (const std::exception&) {
    }
    // Wait until neither the tab nor its frames are listed any more.
    wait_until_no_target(
        [this](const Json& t) { return t.value("id", "") == id_ || t.value("parentId", "") == id_; });
  }
  const std::string& id() const { return id_; }

 private:
  // Target id from the browser's listing. Frames of the tab carry the same value as their
  // parentId, which is how the destructor recognises them.
  std::string id_;
};

// Looks for an iframe target whose address contains "spribegaming". The result is null JSON when
// none is found in time, so callers assert on is_null() before they use it.
Json provider_frame(double seconds = 15.0) { return wait_for_target_url("spribegaming", seconds, "iframe"); }

// ---------------------------------------------------------------------------------------
// No browser listening at the start of these tests.

class NoBrowserYet : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so a stray browser gives this one
  // message instead of confusing failures further on.
  void SetUp() override { ASSERT_TRUE(devtools_targets().empty()) << "a browser is still listening on 9222"; }
};

TEST_F(NoBrowserYet, BrowserNotInstalledPrintsTheDownloadPageAndStartsNothing) {
  TempDir dir;
  // A path inside a fresh temporary directory where nothing is created, so the program is certain
  // not to exist.
  const std::string missing = dir.file("Brave Browser");
  BraveController c(site().url("house.html"), Json::object(), missing);
  ConsoleCapture cap;
  EXPECT_FALSE(c.ensure_brave());
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 4u) << cap.text();
  // rfind(prefix, 0) == 0 is a "starts with" test. The text in parentheses is left out of the
  // comparison; only the parts before and after it are pinned.
  EXPECT_EQ(lines[0].rfind("  Brave em http://127.0.0.1:9222/json/version ainda não responde (", 0), 0u);
  EXPECT_NE(lines[0].find(") — tentando de novo..."), std::string::npos);
  EXPECT_EQ(lines[1], "  ERRO: Brave Browser não instalado em " + missing);
  EXPECT_EQ(lines[2], "  Baixe em: https://brave.com/download/");
  EXPECT_EQ(
      lines[3],
      "  → Se o Brave já está instalado em outro lugar (snap: /snap/bin/brave; flatpak: "
      "/var/lib/flatpak/exports/bin/com.brave.Browser), ponha o caminho do programa em \"brave_path\" no " +
          config_path() + " e rode de novo.");
  EXPECT_EQ(c.launched_pid(), 0);
}

TEST_F(NoBrowserYet, LaunchesTheBrowserDetachedAndAttachesToTheGameFrame) {
  ChromiumWrapper wrapper;
  const std::string house = site().url("house.html");
  BraveController c(house, Json::object(), wrapper.path());
  ConsoleCapture cap;
  ASSERT_TRUE(c.ensure_brave()) << cap.text();
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 3u) << cap.text();
  EXPECT_EQ(lines[0].rfind("  Brave em http://127.0.0.1:9222/json/version ainda não responde (", 0), 0u);
  EXPECT_EQ(lines[1], "  Abrindo Brave com CDP 9222...");
  EXPECT_EQ(lines[2], "  Brave pronto.");

  // The whole argument list is compared, order included, with the house address last. A flag added
  // to the launch has to be added here as well.
  EXPECT_EQ(wrapper.launched_args(),
            (std::vector<std::string>{
                "--remote-debugging-port=9222", "--remote-allow-origins=http://quorvane-operator",
                "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "--disable-backgrounding-occluded-windows", house}));
  const pid_t pid = c.launched_pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wrapper.launched_pid(), pid);
  // getsid(pid) equals pid only for a session leader, which shows that the browser did not stay in
  // the test program's session.
  EXPECT_EQ(::getsid(pid), pid) << "the browser runs in a session of its own";
  // readlink does not write a terminating zero. The zeroed buffer and the size reduced by one
  // guarantee that one remains for EXPECT_STREQ.
  char target[256] = {0};
  ASSERT_GT(::readlink(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/dev/null");

  // connect_target() chooses among the targets listed at that moment, so the game frame has to be
  // listed before it is called.
  ASSERT_FALSE(provider_frame().is_null());
  cap.clear();
  ASSERT_TRUE(c.connect_target()) << cap.text();
  EXPECT_TRUE(cap.has_line_starting("  alvo: iframe Spribe (http://aviator-next.spribegaming.test:"));
  EXPECT_EQ(BraveController::extract_result(c.eval_js("location.hostname")),
            "aviator-next.spribegaming.test");

  // The browser is not waited for, but once it ends nothing of it is left behind.
  wrapper.stop();
  EXPECT_TRUE(wait_gone(pid, 10.0)) << "the launched browser was left as a zombie";
}

TEST_F(NoBrowserYet, RefusedConnectionIsAnOsLevelFailure) {
  try {
    // Nothing is expected to listen on a port just reported as free, so the connect is refused.
    // The failure must arrive as CdpSystemError, not CdpWsError; any other exception type would
    // escape this try and fail the test.
    CdpConnection::open("ws://127.0.0.1:" + std::to_string(free_port()) + "/devtools/page/X", CDP_WS_ORIGIN,
                        2.0);
    FAIL() << "connected to a closed port";
  } catch (const CdpSystemError& e) {
    EXPECT_EQ(e.kind(), "ConnectionRefusedError");
  }
}

TEST_F(NoBrowserYet, ResetConnectionReconnectsOnceAndRetriesWithTheSameId) {
  // The handler receives the connection number, counted from 1. Only the first connection resets
  // on Runtime.evaluate; the second answers with the method name, which lets the test tell that
  // the reply belongs to the retried call.
  FakeDevTools fake([](int conn, const Json& req) {
    return conn == 1 && req["method"] == "Runtime.evaluate"
               ? FakeReply::reset()
               : FakeReply::result(Json{{"echo", req["method"]}});
  });
  BraveController c("http://casa.example/");
  ASSERT_TRUE(c.connect_target());
  // next_id() only reads the counter: the following call is expected to use exactly this value,
  // which would fail if reading it consumed an id.
  const long long id = c.next_id();
  ConsoleCapture cap;
  Json reply = c.eval_js("1");
  EXPECT_EQ(reply["id"], id);
  EXPECT_EQ(reply["result"]["echo"], "Runtime.evaluate");
  // With id = 6, the evaluation takes 6, the reconnect takes 7 to 11, and the retry reuses 6, so
  // the counter stands at 12, which is id + 6.
  EXPECT_EQ(c.next_id(), id + 6) << "the reconnect's five requests take fresh ids";

  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 5u) << cap.text();
  EXPECT_EQ(lines[0].rfind("  [CDP] connection lost (ConnectionResetError: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(") — reconectando…"), std::string::npos);
  EXPECT_EQ(lines[1], "  alvo: iframe Spribe (http://aviator-next.spribegaming.test/game/...)");
  EXPECT_EQ(lines[2], "  CDP conectado: fake game");
  EXPECT_EQ(lines[3], "  auto-gesture enviado (libera AudioContext da Spribe)");
  EXPECT_EQ(lines[4], "  [CDP] reconectado, retry call");
  // The retry must come last. The second connection first gets the three enable calls and the two
  // mouse events of the auto-gesture, and only then the interrupted request.
  EXPECT_EQ(fake.methods_on(2), (std::vector<std::string>{"Runtime.enable", "Page.enable", "Inspector.enable",
                                                          "Input.dispatchMouseEvent",
                                                          "Input.dispatchMouseEvent", "Runtime.evaluate"}));
}

TEST_F(NoBrowserYet, ResetAgainAfterTheReconnectDetachesForGood) {
  // The connection number is ignored here, so the retry on the second connection is reset as well.
  FakeDevTools fake([](int, const Json& req) {
    return req["method"] == "Runtime.evaluate" ? FakeReply::reset() : FakeReply::result();
  });
  BraveController c("http://casa.example/");
  ASSERT_TRUE(c.connect_target());
  try {
    c.eval_js("1");
    FAIL() << "the call succeeded";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("CDP call failed after reconnect attempt: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(c.attached());
  // One initial connection plus one reconnect. A third would mean that the retry itself had
  // started another reconnect.
  EXPECT_EQ(fake.connections(), 2);

  // Once detached, a call fails at once: it prints nothing and opens no connection, as the
  // unchanged count of 2 below confirms. Attaching again is left to an explicit connect_target().
  ConsoleCapture cap;
  try {
    c.eval_js("1");
    FAIL() << "the call succeeded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "CDP não conectado");
  }
  EXPECT_TRUE(cap.lines().empty()) << cap.text();
  EXPECT_EQ(fake.connections(), 2);
}

TEST_F(NoBrowserYet, MessageThatIsNotJsonIsRaisedWithoutReconnecting) {
  FakeDevTools fake([](int, const Json& req) {
    return req["method"] == "Runtime.evaluate" ? FakeReply::not_json() : FakeReply::result();
  });
  BraveController c("http://casa.example/");
  ASSERT_TRUE(c.connect_target());
  ConsoleCapture cap;
  try {
    c.eval_js("1");
    FAIL() << "the call succeeded";
  } catch (const CdpWsError& e) {
    // Handlers are tried in order, so the two connection error types stand before
    // std::runtime_error; a general handler placed first could hide a wrongly classed error.
    FAIL() << "classed as a WebSocket failure: " << e.what();
  } catch (const CdpSystemError& e) {
    FAIL() << "classed as a lost connection: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not JSON"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(cap.lines().empty()) << cap.text();
  // A malformed message does not count as a lost connection, so the controller stays attached on
  // its first connection.
  EXPECT_TRUE(c.attached());
  EXPECT_EQ(fake.connections(), 1);
}

TEST_F(NoBrowserYet, ConnectionClosedDuringTheAutoGestureStillAttaches) {
  // Closes on the first mouse event, after the three enable calls have been answered.
  FakeDevTools fake([](int, const Json& req) {
    return req["method"] == "Input.dispatchMouseEvent" ? FakeReply::close() : FakeReply::result();
  });
  BraveController c("http://casa.example/");
  ConsoleCapture cap;
  // The gesture is optional for attaching: its failure becomes a warning line and connect_target()
  // still returns true.
  EXPECT_TRUE(c.connect_target());
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 3u) << cap.text();
  EXPECT_EQ(lines[2].rfind("  warn: auto-gesture falhou: ", 0), 0u) << lines[2];
  // Only one mouse event appears, because the failure of the first one ends the gesture before the
  // second is sent.
  EXPECT_EQ(fake.methods_on(1), (std::vector<std::string>{"Runtime.enable", "Page.enable", "Inspector.enable",
                                                          "Input.dispatchMouseEvent"}));
}

// ---------------------------------------------------------------------------------------
// One headless Chromium for the rest.

class WithBrowser : public ::testing::Test {
 protected:
  // Starts on about:blank, so the browser itself offers no game frame or lobby; such targets come
  // from the tabs that the tests open. gtest calls this once before the first test of the suite.
  static void SetUpTestSuite() { browser_ = new HeadlessChromium("about:blank"); }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }
  static HeadlessChromium* browser_;
};
HeadlessChromium* WithBrowser::browser_ = nullptr;

TEST_F(WithBrowser, BrowserAlreadyListeningIsUsedAsItIs) {
  TempDir dir;
  // The program path points to nothing, so an attempt to launch a browser could not succeed. The
  // test passes only if the one already listening is used.
  BraveController c(site().url("house.html"), Json::object(), dir.file("missing"));
  ConsoleCapture cap;
  EXPECT_TRUE(c.ensure_brave());
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u) << cap.text();
  EXPECT_EQ(lines[0].rfind("  Brave já rodando: Chrome/", 0), 0u) << lines[0];
  EXPECT_EQ(c.launched_pid(), 0);
}

TEST_F(WithBrowser, ProviderFrameWinsOverAnEarlierAviatorPage) {
  // The target list shows the newest tab first, so the lobby is listed before the frame.
  Tab house(site().url("house.html"));
  ASSERT_FALSE(provider_frame().is_null());
  Tab lobby(site().url("aviator-lobby.html"));
  ASSERT_FALSE(wait_for_target_url("aviator-lobby").is_null());

  BraveController c(site().url("house.html"));
  ConsoleCapture cap;
  ASSERT_TRUE(c.connect_target());
  const std::string frame_url = site().provider_url("game.html");
  // The printed frame address is cut to its first 60 characters and the dots follow even when
  // nothing was cut, while the "conectado" line carries the address in full.
  EXPECT_EQ(cap.lines(),
            (std::vector<std::string>{"  alvo: iframe Spribe (" + frame_url.substr(0, 60) + "...)",
                                      "  CDP conectado: " + frame_url,
                                      "  auto-gesture enviado (libera AudioContext da Spribe)"}));
  // Ids start at 1 and attaching uses five: three enable calls and two mouse events.
  EXPECT_EQ(c.next_id(), 6);
  // The auto-gesture is a trusted left click at 400,300 of the frame's own viewport.
  Json mouse = BraveController::extract_result(c.eval_js("window.__mouse"));
  EXPECT_EQ(mouse, Json::parse(R"([{"type":"mousedown","x":400,"y":300,"trusted":true},
                                   {"type":"mouseup","x":400,"y":300,"trusted":true}])"));
}

TEST_F(WithBrowser, FallbackChoiceAndNoTarget) {
  struct Case {
    std::vector<std::string> pages;  // opened in this order; listed newest first
    std::string wrapper_match;
    std::string expected;  // line printed by the choice
  };
  const std::string base = site().url("");
  const std::string not_found =
      "  Aviator não encontrado. Abra " + site().url("house.html") + " no Brave e clique JOGAR.";
  // The page address is compared in lower case but the configured text is taken as written:
  // "casa-x" finds Casa-X/Jogo.html, while "Casa-X" finds nothing. In the third case the lobby was
  // opened last, so it is listed first and is chosen, although the configured text names the other
  // page.
  const std::vector<Case> cases = {
      {{"Casa-X/Jogo.html"}, "casa-x", "  alvo (fallback wrapper): " + base + "casa-x/jogo.html"},
      {{"Casa-X/Jogo.html"}, "Casa-X", not_found},
      {{"Casa-X/Jogo.html", "aviator-lobby.html"},
       "casa-x",
       "  alvo (fallback wrapper): " + base + "aviator-lobby.html"},
      {{"plain.html"}, "", not_found},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.pages.back() + " / " + tc.wrapper_match);
    // Held by pointer because a copied Tab would close the same tab twice. The vector lives inside
    // the loop, so one case's tabs are gone before the next case starts, and it is declared before
    // the controller, so the controller is destroyed first.
    std::vector<std::unique_ptr<Tab>> tabs;
    for (const auto& p : tc.pages) {
      tabs.push_back(std::make_unique<Tab>(site().url(p)));
      // Waiting for one page to be listed before opening the next keeps the listing order
      // predictable.
      ASSERT_FALSE(wait_for_target_url(p).is_null());
    }
    BraveController c(site().url("house.html"), Json{{"wrapper_url_match", tc.wrapper_match}});
    ConsoleCapture cap;
    const bool attached = c.connect_target();
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines()[0], tc.expected);
    EXPECT_EQ(attached, tc.expected != not_found);
    EXPECT_EQ(c.attached(), attached);
  }
}

TEST_F(WithBrowser, CallBeforeAttachingFailsSilently) {
  BraveController c(site().url("house.html"));
  ConsoleCapture cap;
  try {
    // A browser is listening here, yet the call does not attach by itself; reconnecting is
    // reserved for a connection that was once made.
    c.cdp_call("Runtime.evaluate", Json{{"expression", "1"}});
    FAIL() << "the call succeeded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "CDP não conectado");
  }
  EXPECT_TRUE(cap.lines().empty());
}

TEST_F(WithBrowser, EvaluationRepliesBecomePageResults) {
  Tab house(site().url("house.html"));
  ASSERT_FALSE(provider_frame().is_null());
  BraveController c(site().url("house.html"));
  ConsoleCapture cap;
  ASSERT_TRUE(c.connect_target());

  const Json no_value = {{"ok", false}, {"msg", "no value in result"}};
  // Promises are awaited and objects arrive by value. Null, false, 0, the empty string and an
  // empty object all collapse into the same "no value in result", so a page script that must
  // report one of them has to wrap it in a non-empty object, as in {n: 0}. Undefined has its own
  // message.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"({ok: true, msg: 'pronto', n: 2})", {{"ok", true}, {"msg", "pronto"}, {"n", 2}}},
      {"true", true},
      {"Promise.resolve([1, 'a'])", Json::array({1, "a"})},
      {"throw new Error('boom')", {{"ok", false}, {"msg", "js_exception: Uncaught"}}},
      {"void 0", {{"ok", false}, {"msg", "js returned undefined"}}},
      {"null", no_value},
      {"false", no_value},
      {"({})", no_value},
      {"0", no_value},
      {"''", no_value},
  };
  for (const auto& [expr, expected] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(BraveController::extract_result(c.eval_js(expr)), expected);
  }
  // Only the start of the message is compared, since what follows it may carry details of the
  // rejected error.
  Json rejected = BraveController::extract_result(c.eval_js("Promise.reject(new Error('nope'))"));
  EXPECT_EQ(rejected["msg"].get<std::string>().rfind("js_exception: Uncaught (in promise)", 0), 0u)
      << rejected;
  // A request that the browser itself refuses is reported as "cdp_error: ", apart from the
  // "js_exception: " of a script that threw.
  Json unknown = BraveController::extract_result(c.cdp_call("No.suchMethod"));
  EXPECT_EQ(unknown["msg"].get<std::string>().rfind("cdp_error: ", 0), 0u) << unknown;
  EXPECT_NE(unknown["msg"].get<std::string>().find("No.suchMethod"), std::string::npos) << unknown;
}

TEST_F(WithBrowser, OnlyOurOriginIsAccepted) {
  Tab house(site().url("house.html"));
  Json frame = provider_frame();
  ASSERT_FALSE(frame.is_null());
  const std::string ws_url = frame["webSocketDebuggerUrl"];
  // Chromium checks the Origin header during the WebSocket handshake, so the refusal already comes
  // from open(), before a request can be sent.
  EXPECT_THROW(CdpConnection::open(ws_url, "http://intruso.example", 5.0), CdpWsError);
  auto conn = CdpConnection::open(ws_url, CDP_WS_ORIGIN, 5.0);
  // At this level the caller picks the id, and the reply must carry it back. The value sits two
  // levels down: the outer result belongs to the reply, the inner one describes the evaluated
  // object.
  Json reply = conn->request(7, "Runtime.evaluate", Json{{"expression", "6*7"}}, std::nullopt, 5.0);
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["result"]["result"]["value"], 42);
}

TEST_F(WithBrowser, ReplyWaitIsBoundedInTotalWhileEventsKeepComing) {
  Tab house(site().url("house.html"));
  Json frame = provider_frame();
  ASSERT_FALSE(frame.is_null());
  auto conn = CdpConnection::open(frame["webSocketDebuggerUrl"], CDP_WS_ORIGIN, 5.0);
  // Without Runtime.enable the browser sends no console events, and the wait below would be tested
  // on a silent socket.
  conn->request(1, "Runtime.enable", Json::object(), std::nullopt, 5.0);
  conn->request(2, "Runtime.evaluate", Json{{"expression", "setInterval(() => console.log('tick'), 20), 1"}},
                std::nullopt, 5.0);
  // The promise never settles, so no reply comes, while a console event arrives every
  // 20 ms: each single read would succeed well within the bound.
  try {
    // In the 1.0 s allowed, about 50 events arrive (1000 / 20). A timeout restarted on each read
    // would never run out; only a deadline for the whole wait ends this request.
    conn->request(3, "Runtime.evaluate",
                  Json{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, std::nullopt, 1.0);
    FAIL() << "a reply came";
  } catch (const CdpWsError& e) {
    EXPECT_NE(std::string(e.what()).find("closed"), std::string::npos) << e.what();
  }
  // A timed-out request closes the connection, so a late reply cannot be mistaken for the answer
  // to a later request. Further use has to throw.
  EXPECT_THROW(conn->request(4, "Runtime.evaluate", Json{{"expression", "1"}}, std::nullopt, 1.0),
               CdpWsError);
}

TEST_F(WithBrowser, ReconnectsAfterTheHousePageReloads) {
  Tab house(site().url("house.html"));
  Json first = provider_frame();
  ASSERT_FALSE(first.is_null());
  BraveController c(site().url("house.html"));
  ASSERT_TRUE(c.connect_target());
  // Leaves a mark on the frame's window; its absence later proves that the retried call ran in a
  // new document.
  ASSERT_EQ(BraveController::extract_result(c.eval_js("window.__seen = 1")), 1);

  Json page = wait_for_target([&](const Json& t) { return t.value("id", "") == house.id(); });
  ASSERT_FALSE(page.is_null());
  // The reload is sent to the house page's own target, outside the controller, so the controller
  // finds out about the lost frame only on its next call.
  target_call(page, "Page.reload");
  // Waits for a provider iframe with a different id. Without this the reconnect might run before
  // the new frame is listed and find no target.
  Json second = wait_for_target([&](const Json& t) {
    return t.value("type", "") == "iframe" && t.value("url", "").find("spribegaming") != std::string::npos &&
           t.value("id", "") != first.value("id", "");
  });
  ASSERT_FALSE(second.is_null());

  const long long id = c.next_id();
  ConsoleCapture cap;
  Json reply = c.eval_js("typeof window.__seen");
  EXPECT_EQ(reply["id"], id) << "the retried request keeps its id";
  // typeof yields the string "undefined" for a missing property, so this is an ordinary value and
  // not the "js returned undefined" failure.
  EXPECT_EQ(BraveController::extract_result(reply), "undefined") << "a fresh frame after the reload";
  // Attaching used ids 1 to 5 and the mark used 6, so id is 7; the reconnect takes 8 to 12 and
  // leaves 13, which is 7 + 6.
  EXPECT_EQ(c.next_id(), id + 6);
  auto lines = cap.lines();
  ASSERT_GE(lines.size(), 4u) << cap.text();
  // The dropped frame may surface as a WebSocket error or as an operating system error, so both
  // openings are accepted.
  EXPECT_TRUE(lines[0].rfind("  [CDP] ws error (", 0) == 0 ||
              lines[0].rfind("  [CDP] connection lost (", 0) == 0)
      << lines[0];
  EXPECT_TRUE(cap.has_line_starting("  alvo: iframe Spribe ("));
  EXPECT_TRUE(cap.has_line("  CDP conectado: " + site().provider_url("game.html")));
}

TEST_F(WithBrowser, FailedReconnectLeavesTheControllerDetached) {
  // Held by pointer so that the tab can be closed in the middle of the test.
  auto house = std::make_unique<Tab>(site().url("house.html"));
  ASSERT_FALSE(provider_frame().is_null());
  BraveController c(site().url("house.html"));
  ASSERT_TRUE(c.connect_target());
  house.reset();
  // The provider frame must be gone from the listing, or the reconnect could still find a target
  // and the failure path would not run.
  ASSERT_TRUE(wait_until_no_target(
      [](const Json& t) { return t.value("url", "").find("spribegaming") != std::string::npos; }));

  ConsoleCapture cap;
  try {
    c.eval_js("1");
    FAIL() << "the call succeeded";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    // Either the wrapped reconnect failure or the original "closed" error may reach the caller.
    // The test fixes the outcome, which is a detached controller, and not which of the two is
    // raised.
    EXPECT_TRUE(what.rfind("CDP call failed after reconnect attempt: ", 0) == 0 ||
                what.find("closed") != std::string::npos)
        << what;
  }
  EXPECT_TRUE(cap.has_line("  Aviator não encontrado. Abra " + site().url("house.html") +
                           " no Brave e clique JOGAR."))
      << cap.text();
  EXPECT_FALSE(c.attached());

  cap.clear();
  try {
    c.eval_js("1");
    FAIL() << "the call succeeded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "CDP não conectado");
  }
  EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(WithBrowser, CrashedFrameFailsTheCallInsteadOfHanging) {
  Tab house(site().url("house.html"));
  ASSERT_FALSE(provider_frame().is_null());
  BraveController c(site().url("house.html"));
  ASSERT_TRUE(c.connect_target());
  ConsoleCapture cap;
  // A crashed renderer keeps the socket open and never answers.
  try {
    // This test takes at least five seconds, the reply limit quoted in the expected message. When
    // it runs out, the connection is closed and one reconnect is tried; the caller still gets a
    // CdpWsError and the controller ends up detached.
    c.cdp_call("Page.crash");
    FAIL() << "the call succeeded";
  } catch (const CdpWsError& e) {
    EXPECT_NE(std::string(e.what()).find("closed"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(cap.has_line(
      "  [CDP] ws error (no reply to Page.crash within 5.0 s; connection closed) — reconectando…"))
      << cap.text();
  EXPECT_FALSE(c.attached());
}

}  // namespace
}  // namespace quorvane::test
