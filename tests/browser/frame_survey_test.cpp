// The frame survey: in real headless Chromium for the game frame and the frames nested in
// it, and against the fake DevTools endpoint for refusals and failures the browser does not
// produce on demand.
#include <gtest/gtest.h>

#include "brave_controller.h"
#include "chromium.h"
#include "fake_devtools.h"
#include "fixture_site.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// Both suites call discover_aviator_selectors() and compare the "frames" array it returns: entry 0
// belongs to the game frame, later ones to the frames nested in it, each parent before its
// children. The first suite shares one browser and opens a tab per test; attach() brings the page
// to a known state before the survey and TearDown() clears its targets away. The second answers
// each DevTools request from a lambda, so a test picks which call fails. The suites must run in
// this order, since the fake endpoint can only start once no browser is listening.
Port9222Lock port_lock;

FixtureSite& site() { return shared_fixture_site(); }

// The survey of tests/fixtures/browser/survey-game.html: the 19-pixel input, the hidden one
// and the button with only white space are left out; the long text is cut to 40 characters.
Json game_candidates() {
  // The cut text is 40 characters but 41 bytes in UTF-8, because "ã" takes two, so the limit
  // counts characters. Tests compare the whole array, so an extra key or another order fails as
  // well.
  return Json::parse(R"([
    {"tag": "input", "type": "text", "cls": "stake", "parent": "input", "value": "1.00", "placeholder": ""},
    {"tag": "button", "text": "Apostar 1,00 BRL", "cls": "btn bet", "parent": "buttons-block"},
    {"tag": "button", "text": "Este botão tem um texto bem comprido com", "cls": "long", "parent": "controls"},
    {"tag": "button", "text": "sem classe", "cls": "", "parent": "controls"}
  ])");
}

Json nested_candidates() {
  return Json::parse(R"([
    {"tag": "input", "type": "number", "cls": "inner", "parent": "wrap", "value": "", "placeholder": "valor"},
    {"tag": "button", "text": "Confirmar", "cls": "inner-btn", "parent": ""}
  ])");
}

class FrameSurvey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser_ = new HeadlessChromium("about:blank"); }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }

  // Opens the house page with the game document `game`, attaches a controller to its frame.
  std::unique_ptr<BraveController> attach(const std::string& game, const std::string& frames_ready) {
    // `game` goes into the query as it is, so a document with its own query must come
    // percent-encoded: "survey-game.html%3Fnested%3Dsame%2Cother" stands for
    // "survey-game.html?nested=same,other".
    tab_ = open_tab(site().url("house.html?page=" + game));
    Json frame = wait_for_target_url("spribegaming", 15.0, "iframe");
    // EXPECT, because the ASSERT macros return void and cannot be used in a function that returns
    // a value.
    EXPECT_FALSE(frame.is_null());
    // `frames_ready` is a JavaScript expression pasted into a poll that repeats every 20 ms.
    // Without this wait the survey could read a half-loaded document.
    EXPECT_EQ(target_eval(frame, "new Promise(function (ok) { (function poll() { if (" + frames_ready +
                                     ") ok(true); else setTimeout(poll, 20); })(); })"),
              true);
    auto c = std::make_unique<BraveController>(site().url("house.html"));
    ConsoleCapture quiet;
    EXPECT_TRUE(c->connect_target()) << quiet.text();
    return c;
  }
  // Waits for the tab and the targets whose parent it is to disappear; otherwise the next test's
  // search for the game frame could match the one being closed. A test that never opened a tab has
  // nothing to wait for.
  void TearDown() override {
    if (tab_.empty()) return;
    close_tab(tab_);
    wait_until_no_target(
        [this](const Json& t) { return t.value("id", "") == tab_ || t.value("parentId", "") == tab_; });
  }

  static HeadlessChromium* browser_;
  std::string tab_;
};
HeadlessChromium* FrameSurvey::browser_ = nullptr;

TEST_F(FrameSurvey, GameFrameAloneGivesTheMainEntryOnly) {
  auto c = attach("survey-game.html", "document.readyState === 'complete'");
  Json survey = c->discover_aviator_selectors();
  ASSERT_EQ(survey["frames"].size(), 1u) << survey;
  const Json& main = survey["frames"][0];
  EXPECT_EQ(main["where"], "main");
  EXPECT_EQ(main["data"]["url"], site().provider_url("survey-game.html"));
  EXPECT_EQ(main["data"]["candidates"], game_candidates());
}

TEST_F(FrameSurvey, NestedFrameOfTheSameSiteGetsItsEntry) {
  // The frame from another site is a target of its own, outside the game frame's tree.
  auto c = attach("survey-game.html%3Fnested%3Dsame%2Cother",
                  "document.querySelectorAll('iframe').length === 2 && "
                  "document.querySelector('iframe').contentDocument.readyState === 'complete'");
  // The other site's frame has to exist before the survey, so that two entries mean it was left
  // out and not merely late.
  ASSERT_FALSE(wait_for_target_url("outro-site.test", 15.0, "iframe").is_null());
  Json survey = c->discover_aviator_selectors();
  ASSERT_EQ(survey["frames"].size(), 2u) << survey;
  EXPECT_EQ(survey["frames"][0]["data"]["candidates"], game_candidates());
  const std::string nested_url = site().provider_url("survey-nested.html?kind=same");
  EXPECT_EQ(survey["frames"][1]["where"], nested_url);
  EXPECT_EQ(survey["frames"][1]["data"], (Json{{"url", nested_url}, {"candidates", nested_candidates()}}));
}

// ---------------------------------------------------------------------------------------
// The fake endpoint: after the suite above has stopped its browser.

Json frame_node(const Json& frame, const Json& children = Json::array()) {
  // A leaf carries no "childFrames" key at all, as the protocol makes that field optional.
  Json node = {{"frame", frame}};
  if (!children.empty()) node["childFrames"] = children;
  return node;
}

// Has the shape of a Runtime.evaluate reply by value. The url is free text here, which lets a test
// mark the context that answered.
Json survey_value(const std::string& url) {
  return Json{{"result", {{"type", "object"}, {"value", {{"url", url}, {"candidates", Json::array()}}}}}};
}

class FrameSurveyFailures : public ::testing::Test {
 protected:
  // A fatal failure in SetUp() makes gtest skip the test body, so the controller never talks to a
  // real browser by mistake.
  void SetUp() override { ASSERT_TRUE(devtools_targets().empty()) << "a browser is still listening on 9222"; }
};

// Worlds are asked for A, E, B and D, as C has no id to ask with. A's refusal drops its own entry
// but not its child's, and D's context 0 counts as none, so only the main frame, E and B are
// evaluated.
TEST_F(FrameSurveyFailures, RefusedIsolatedWorldGivesNoEntry) {
  // Root R, then A (refused), B (its survey), C (no id) and D (context id 0), A's child E.
  const Json tree = frame_node(
      {{"id", "R"}, {"url", "http://game/"}},
      Json::array({frame_node({{"id", "A"}, {"url", "http://a/"}}, Json::array({frame_node({{"id", "E"}})})),
                   frame_node({{"id", "B"}}), frame_node({{"url", "http://c/"}}),
                   frame_node({{"id", "D"}, {"url", "http://d/"}})}));
  FakeDevTools fake([&](int, const Json& req) {
    const std::string method = req["method"];
    const Json& p = req["params"];
    if (method == "Page.getFrameTree") return FakeReply::result(Json{{"frameTree", tree}});
    if (method == "Page.createIsolatedWorld") {
      const std::string id = p["frameId"];
      if (id == "A") return FakeReply::error("Could not create isolated world");
      // Different ids tell the frames apart: B answers as "ctx 7" and E, the only other one left,
      // as "ctx 8".
      return FakeReply::result(Json{{"executionContextId", id == "D" ? 0 : id == "B" ? 7 : 8}});
    }
    if (method == "Runtime.evaluate")
      return FakeReply::result(
          survey_value(p.contains("contextId") ? "ctx " + p["contextId"].dump() : "main"));
    return FakeReply::result();
  });
  BraveController c("http://casa.example/");
  ASSERT_TRUE(c.connect_target());
  Json survey = c.discover_aviator_selectors();
  EXPECT_EQ(survey, (Json{{"frames",
                           {{{"where", "main"}, {"data", {{"url", "main"}, {"candidates", Json::array()}}}},
                            {{"where", "?"}, {"data", {{"url", "ctx 8"}, {"candidates", Json::array()}}}},
                            {{"where", "?"}, {"data", {{"url", "ctx 7"}, {"candidates", Json::array()}}}}}}}))
      << "E (context 8) comes right after its parent A, before B";

  // The nested frames are surveyed in an isolated world, without waiting on promises.
  std::vector<Json> worlds, evals;
  for (const auto& r : fake.received()) {
    if (r["request"]["method"] == "Page.createIsolatedWorld") worlds.push_back(r["request"]["params"]);
    if (r["request"]["method"] == "Runtime.evaluate") evals.push_back(r["request"]["params"]);
  }
  ASSERT_EQ(worlds.size(), 4u);
  // "grantUniveralAccess" is how the DevTools protocol itself spells the parameter; a corrected
  // spelling would not be recognised.
  EXPECT_EQ(worlds[0], (Json{{"frameId", "A"}, {"worldName", "quorvane"}, {"grantUniveralAccess", true}}));
  ASSERT_EQ(evals.size(), 3u);
  EXPECT_EQ(evals[0]["awaitPromise"], true);
  EXPECT_EQ(evals[1]["contextId"], 8);
  EXPECT_EQ(evals[1]["returnByValue"], true);
  // The key must be absent, not just false.
  EXPECT_FALSE(evals[1].contains("awaitPromise"));
  EXPECT_EQ(evals[1]["expression"], evals[0]["expression"]);
}

// Each case has its own block, so the first fake endpoint is gone before the second starts.
TEST_F(FrameSurveyFailures, FailuresBecomeEntries) {
  {
    FakeDevTools fake([](int, const Json& req) {
      if (req["method"] == "Page.getFrameTree") return FakeReply::error("Frame tree unavailable");
      if (req["method"] == "Runtime.evaluate") return FakeReply::result(survey_value("main"));
      return FakeReply::result();
    });
    BraveController c("http://casa.example/");
    ASSERT_TRUE(c.connect_target());
    Json frames = c.discover_aviator_selectors()["frames"];
    ASSERT_EQ(frames.size(), 2u) << frames;
    // A refused frame tree costs only the nested frames: the main entry stays and the error takes
    // the second place.
    EXPECT_EQ(frames[1]["where"], "<frames err>");
    EXPECT_NE(frames[1]["data"]["err"].get<std::string>().find("Frame tree unavailable"), std::string::npos)
        << frames[1];
  }
  {
    // The connection is lost, for good, while a nested frame is evaluated.
    const Json tree =
        frame_node({{"id", "R"}}, Json::array({frame_node({{"id", "A"}, {"url", "http://a/"}}),
                                               frame_node({{"id", "B"}, {"url", "http://b/"}})}));
    // `conn` is ignored, so an evaluation in a nested context is reset on a new connection too,
    // while the main one still succeeds.
    FakeDevTools fake([&](int conn, const Json& req) {
      const std::string method = req["method"];
      if (method == "Page.getFrameTree") return FakeReply::result(Json{{"frameTree", tree}});
      if (method == "Page.createIsolatedWorld") return FakeReply::result(Json{{"executionContextId", 3}});
      if (method == "Runtime.evaluate")
        return req["params"].contains("contextId") ? FakeReply::reset()
                                                   : FakeReply::result(survey_value("main"));
      return FakeReply::result();
    });
    BraveController c("http://casa.example/");
    ASSERT_TRUE(c.connect_target());
    ConsoleCapture quiet;
    Json frames = c.discover_aviator_selectors()["frames"];
    ASSERT_EQ(frames.size(), 3u) << frames;
    EXPECT_EQ(frames[1]["where"], "http://a/");
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(
        frames[1]["data"]["err"].get<std::string>().rfind("CDP call failed after reconnect attempt: ", 0), 0u)
        << frames[1];
    // B still gets an entry after A lost the connection, with the error of a call made while
    // disconnected.
    EXPECT_EQ(frames[2], (Json{{"where", "http://b/"}, {"data", {{"err", "CDP não conectado"}}}}));
  }
}

}  // namespace
}  // namespace quorvane::test
