// Start-up of the operator run up to the browser: refusals, failures, house choice, key line.
#include <gtest/gtest.h>

#include <memory>

#include "operator_run.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

const std::string kBlockedKey = "qvo_blocked_0123456789abcdefghijklm";

class StartupTest : public ::testing::Test {
 protected:
  // One simulated cloud serves the whole suite, so whatever a test posts to /control/state
  // outlives that test. A test that changes the house has to put VOREDA back before it ends.
  static void SetUpTestSuite() {
    Json tenants = SimProcess::default_tenants();
    // The blocked tenant is a copy of the first one with only the key and the auto-click flag
    // changed. Its key is therefore known to the cloud, and the answer is a 403 and not the 401 of
    // an unknown key.
    Json blocked = tenants["tenants"][0];
    blocked["api_key"] = kBlockedKey;
    blocked["auto_click_enabled"] = false;
    tenants["tenants"].push_back(blocked);
    SimProcess::Options o;
    o.tenants_json = tenants.dump();
    o.game = false;
    sim_ = new SimProcess(o);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  Json cfg(const std::string& key) const { return Json{{"api_key", key}, {"cloud_url", sim_->cloud_url()}}; }
  // A houses table without the house the run will choose, and a browser that must never
  // start: reaching either ends the run before anything is launched.
  StartupOptions opts_without_house(const std::string& locked) {
    // The table holds only OUTRA, so a lookup of VOREDA or 7K fails after the state has been
    // fetched and printed. That failure is the end point the house tests rely on.
    write_file(dir_.file("houses.json"), R"({"OUTRA": {"url": "http://127.0.0.1:1/"}})");
    StartupOptions o;
    o.locked_house = locked;
    o.houses_path = dir_.file("houses.json");
    return o;
  }

  static SimProcess* sim_;
  TempDir dir_;
};
SimProcess* StartupTest::sim_ = nullptr;

TEST_F(StartupTest, RefusalsOnTheFirstStateRequest) {
  struct Case {
    std::string name;
    std::string key;
    int fail_status;  // 0: none
    std::string http_line;
    std::string erro_line;        // empty: none
    std::string what_to_do = "";  // the line after it (empty: none)
  };
  const std::vector<Case> cases = {
      {"unknown key", "qvo_unknown_0123456789abcdefghijklmn", 0, "  HTTP 401: ", "ERRO: api_key inválida.",
       "  → Troque a key: no app, menu \"🔑 Trocar key\"; no terminal, rode quorvane-operator --setup"},
      {"tenant without auto click", kBlockedKey, 0,
       "  HTTP 403: ", "ERRO: seu tenant não tem auto_click_enabled. Contate o administrador."},
      {"server error", SimProcess::default_api_key(), 500, "  HTTP 500: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A count of 1 lets the forced failure be used up by this case's own state request, so it does
    // not reach a later test on the shared cloud.
    if (c.fail_status)
      sim_->post("/control/fail",
                 Json{{"path", "/api/v1/operator/state"}, {"status", c.fail_status}, {"count", 1}});
    ConsoleCapture cap;
    EXPECT_EQ(run_operator(cfg(c.key), nullptr, opts_without_house("VOREDA")), RunEnd::Refused);
    auto lines = cap.lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Quorvane Cloud Operator v1.1.4");
    EXPECT_EQ(lines[1], std::string(60, '-'));
    EXPECT_EQ(lines[3], "cloud: " + sim_->cloud_url());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the line, after the status, is left open.
    EXPECT_EQ(lines[6].rfind(c.http_line, 0), 0u) << lines[6];
    // A 500 ends the output at the HTTP line, the seventh, with no ERRO line. The two refusals add
    // their ERRO line as the eighth, and only the unknown key has a ninth that says what to do.
    if (c.erro_line.empty()) {
      EXPECT_EQ(lines.size(), 7u);
      EXPECT_FALSE(cap.contains("ERRO:"));
    } else {
      ASSERT_EQ(lines.size(), c.what_to_do.empty() ? 8u : 9u);
      EXPECT_EQ(lines[7], c.erro_line);
      if (!c.what_to_do.empty()) EXPECT_EQ(lines[8], c.what_to_do);
    }
    EXPECT_FALSE(cap.contains("state inicial:"));
  }
}

TEST_F(StartupTest, LockedBuildWarnsWhenTheCloudNamesAnotherHouseAndStopsOnAMissingHouse) {
  // The null stoploss must print as R$0, which the line itself explains as off, while 25.5 must
  // keep its decimals. The house differs from the locked one to bring out the warning.
  sim_->post("/control/state", Json{{"house", "7K"}, {"stoploss_brl", nullptr}, {"stopgain_brl", 25.5}});
  ConsoleCapture cap;
  EXPECT_EQ(run_operator(cfg(SimProcess::default_api_key()), nullptr, opts_without_house("VOREDA")),
            RunEnd::Refused);
  EXPECT_TRUE(cap.contains("state inicial:"));
  EXPECT_TRUE(cap.contains("  enabled: True"));
  EXPECT_TRUE(cap.contains("  stoploss=R$0 (0=off)  stopgain=R$25.5 (0=off)"));
  EXPECT_TRUE(cap.contains("  house: 7K"));
  EXPECT_TRUE(
      cap.contains("  ⚠️  cloud state diz house=7K mas este build é PARA VOREDA — usando build"));
  auto lines = cap.lines();
  EXPECT_EQ(lines.back(), "ERRO: casa \"VOREDA\" não está em houses.json");
  // Later tests share this cloud. The checks above are EXPECTs and not ASSERTs, so a failed one
  // still lets the house be restored.
  sim_->post("/control/state", Json{{"house", "VOREDA"}});
}

TEST_F(StartupTest, BadHousesFileOfTheUserRefusesNamingIt) {
  StartupOptions o = opts_without_house("VOREDA");
  o.user_houses_path = dir_.file("mine.json");
  // The selector name is misspelled on purpose: the refusal must name the file, the house and the
  // unknown selector, so that the user can find the entry.
  write_file(dir_.file("mine.json"), R"({"VOREDA": {"selectors": {"bet_buton": "button.x"}}})");
  ConsoleCapture cap;
  EXPECT_EQ(run_operator(cfg(SimProcess::default_api_key()), nullptr, o), RunEnd::Refused);
  const auto lines = cap.lines();
  ASSERT_GE(lines.size(), 2u) << cap.text();
  // Only the start of the line is compared, so the message may go on after the unknown name. The
  // size check above keeps the index size() - 2 from wrapping round.
  EXPECT_EQ(lines[lines.size() - 2].rfind("ERRO: " + dir_.file("mine.json") +
                                              " inválido: casa \"VOREDA\": seletor "
                                              "desconhecido \"bet_buton\"",
                                          0),
            0u)
      << cap.text();
  // Then what to do about it.
  EXPECT_EQ(lines.back(), "  → Corrija " + dir_.file("mine.json") +
                              ", ou apague-o para usar o houses.json que vem com o app.");
  EXPECT_FALSE(cap.contains("state inicial:"));  // refused before anything else
}

TEST_F(StartupTest, UnlockedBuildUsesTheCloudsHouse) {
  sim_->post("/control/state", Json{{"house", "7K"}});
  ConsoleCapture cap;
  // An empty locked house leaves the choice to the cloud. The error then names 7K, which proves
  // the cloud's value was used, and there is no second house to warn about.
  EXPECT_EQ(run_operator(cfg(SimProcess::default_api_key()), nullptr, opts_without_house("")),
            RunEnd::Refused);
  EXPECT_FALSE(cap.contains("⚠️"));
  EXPECT_EQ(cap.lines().back(), "ERRO: casa \"7K\" não está em houses.json");
  sim_->post("/control/state", Json{{"house", "VOREDA"}});
}

TEST_F(StartupTest, FailuresThatAreNotRefusalsAreRaised) {
  // No network at the first state request.
  {
    ConsoleCapture cap;
    Json c{{"api_key", SimProcess::default_api_key()}, {"cloud_url", "http://127.0.0.1:1"}};
    // A failed connection leaves run_operator as an exception, unlike an HTTP error status, which
    // returns RunEnd::Refused. Callers have to handle both ways of ending.
    EXPECT_THROW(run_operator(c, nullptr, opts_without_house("VOREDA")), std::exception);
    EXPECT_TRUE(cap.contains("  network: "));
  }
  // No key in the record.
  {
    ConsoleCapture cap;
    EXPECT_THROW(run_operator(Json{{"cloud_url", sim_->cloud_url()}}, nullptr, opts_without_house("")),
                 std::exception);
  }
  // Houses table missing or malformed, before any request.
  for (const std::string& content : {std::string(), std::string("{")}) {
    StartupOptions o;
    o.houses_path = dir_.file("houses-broken.json");
    if (!content.empty()) write_file(*o.houses_path, content);
    ConsoleCapture cap;
    EXPECT_THROW(run_operator(cfg(SimProcess::default_api_key()), nullptr, o), std::exception);
    EXPECT_FALSE(cap.contains("state inicial:"));
  }
}

TEST(HouseChoice, LockedAndUnlockedBuilds) {
  struct Case {
    Json state;
    std::string locked;
    std::string house;
    bool warns;
  };
  // A locked house always wins in these rows, and the warning appears only when the state names a
  // different, non-empty house. Without a lock the state decides, and an empty state falls back to
  // 7K.
  const std::vector<Case> cases = {
      {Json{{"house", "7K"}}, "VOREDA", "VOREDA", true},
      {Json{{"house", "VOREDA"}}, "VOREDA", "VOREDA", false},
      {Json{{"house", ""}}, "VOREDA", "VOREDA", false},
      {Json::object(), "VOREDA", "VOREDA", false},
      {Json{{"house", "VOREDA"}}, "", "VOREDA", false},
      {Json::object(), "", "7K", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.dump() + " locked=" + c.locked);
    ConsoleCapture cap;
    EXPECT_EQ(choose_house(c.state, c.locked), c.house);
    EXPECT_EQ(cap.contains("⚠️"), c.warns);
  }
}

TEST(KeyLine, NeverShowsAShortKeyWhole) {
  // This 36-character key shows its first 10 and last 6 characters. Shorter keys show only a few
  // leading ones and no ending: 3 of 12 and 4 of 28. An empty key must still give a line without
  // failing.
  EXPECT_EQ(masked_key_line("qvo_abcdefghijklmnopqrstuvwxyz012345"), "api_key: qvo_abcdef...012345");
  EXPECT_EQ(masked_key_line("qvo_abcdefgh"), "api_key: qvo...");                   // 12 characters
  EXPECT_EQ(masked_key_line("qvo_0123456789abcdefghijklmn"), "api_key: qvo_...");  // 28 characters
  EXPECT_EQ(masked_key_line(""), "api_key: ...");
}

}  // namespace
}  // namespace quorvane::test
