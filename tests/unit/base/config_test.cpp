/*
 * Follows the settings record from its place on disk to the typed values the program uses. The
 * folder comes from HOME and the locked house, save_config and load_config carry a Json through
 * config.json, and the functions ending in _from turn its members into limits and browser paths.
 * Loading a damaged file gives an empty object, the same as having no file, so keep_damaged_config
 * is what tells the two apart and moves the damaged one aside. Unusable limits are reported in a
 * problem text instead of an exception. Tests that write settings use the ConfigTest fixture,
 * whose fresh HOME keeps them apart from the user's own.
 */
#include "config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "console_log.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// Points HOME at a fresh directory for the life of the test.
class ConfigTest : public ::testing::Test {
 protected:
  FreshHome home_;
};

TEST_F(ConfigTest, DirectoryFollowsTheLockedHouse) {
  const std::string h = home_.path();
  // VOREDA gets a folder of its own with the name in lower case, while 7K and an unlocked build
  // share the plain one and therefore the same settings.
  EXPECT_EQ(config_dir("VOREDA"), h + "/.quorvane-operator-voreda");
  EXPECT_EQ(config_dir("7K"), h + "/.quorvane-operator");
  EXPECT_EQ(config_dir(""), h + "/.quorvane-operator");
  EXPECT_EQ(config_path("VOREDA"), h + "/.quorvane-operator-voreda/config.json");
  EXPECT_EQ(config_path(""), h + "/.quorvane-operator/config.json");

  // Without HOME the directory comes from the user's entry in the password database. This step is
  // last because the paths above depend on the fixture's HOME.
  unsetenv("HOME");
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(config_dir(""), std::string(pw->pw_dir) + "/.quorvane-operator");
}

TEST_F(ConfigTest, RoundTripKeepsUnknownKeysInOrder) {
  // The members are deliberately not in alphabetical order, so a Json type that sorts its keys
  // would fail the comparison. The null, the decimals, the accented text and the empty containers
  // must also come back byte for byte.
  const std::string text =
      "{\n"
      "  \"zeta\": \"primeiro\",\n"
      "  \"api_key\": \"qvo_abc\",\n"
      "  \"cloud_url\": \"https://cloud.example\",\n"
      "  \"client_id\": null,\n"
      "  \"extra\": {\n"
      "    \"lista\": [\n"
      "      1,\n"
      "      317.737088,\n"
      "      \"ção\"\n"
      "    ],\n"
      "    \"vazio\": {},\n"
      "    \"nada\": []\n"
      "  },\n"
      "  \"alpha\": true\n"
      "}";
  const Json cfg = Json::parse(text);
  save_config(cfg);

  const std::string path = config_path();
  EXPECT_EQ(read_file(path), text);  // two-space indentation, no final line break
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. Only the owner may read the
  // file, since it holds the API key.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  const Json loaded = load_config();
  EXPECT_EQ(loaded, cfg);
  EXPECT_EQ(to_json_text(loaded), to_json_text(cfg));  // same member order

  // Nothing but the file itself is left in the directory.
  size_t entries = 0;
  // A temporary file left behind by the save would show up here as a second entry.
  for (const auto& e : std::filesystem::directory_iterator(config_dir())) {
    EXPECT_EQ(e.path().filename(), "config.json");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigTest, SaveReplacesAnOpenFileAndTightensItsMode) {
  ::mkdir(config_dir().c_str(), 0755);
  // The old record is much longer than the new one, so a save that wrote over it without cutting
  // it off would leave padding at the end and fail the exact comparison.
  write_file(config_path(), "{\"api_key\": \"old\", \"padding\": \"" + std::string(4096, 'x') + "\"}");
  ::chmod(config_path().c_str(), 0644);

  save_config(Json{{"api_key", "new"}});
  EXPECT_EQ(read_file(config_path()), "{\n  \"api_key\": \"new\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(ConfigTest, SaveFailsWhenTheHomeDirectoryIsMissing) {
  // HOME itself does not exist here, so the settings folder has no parent. The save must throw and
  // not create the whole path or lose the record silently.
  setenv("HOME", (home_.path() + "/missing/deeper").c_str(), 1);
  EXPECT_THROW(save_config(Json{{"api_key", "k"}}), std::runtime_error);
}

TEST_F(ConfigTest, DamagedFilesLoadAsEmpty) {
  EXPECT_EQ(load_config(), Json::object());  // no file at all
  ::mkdir(config_dir().c_str(), 0700);
  // Besides broken syntax, these cover valid JSON that is not an object, a byte that is not UTF-8,
  // text after the closing brace, a number too large for a double and arrays nested 100 deep. None
  // may throw or give a partly filled record.
  const std::string contents[] = {"{",
                                  "",
                                  "[1, 2]",
                                  "\"texto\"",
                                  "{\"a\": \"\xff\"}",
                                  "{\"a\": 1} lixo",
                                  "{\"a\": 1e999}",
                                  "{\"a\": " + std::string(100, '[') + std::string(100, ']') + "}"};
  for (const auto& c : contents) {
    SCOPED_TRACE(c);
    write_file(config_path(), c);
    const Json cfg = load_config();
    EXPECT_TRUE(cfg.is_object());
    EXPECT_TRUE(cfg.empty());
  }
}

TEST(MaxStake, TheCeilingOrWhyItCannotBeUsed) {
  struct Case {
    const char* cfg;
    std::optional<double> brl;
    std::string problem;
  };
  // A missing or null ceiling means the default of 10000, but 0 is an error and does not mean "no
  // ceiling". A bad value leaves brl empty and is quoted as JSON, so the text "50" keeps its
  // quotes and can be told from the number 50.
  const Case cases[] = {
      {R"({})", 10000.0, ""},
      {R"({"max_stake_brl": null})", 10000.0, ""},
      {R"({"max_stake_brl": 50})", 50.0, ""},
      {R"({"max_stake_brl": 0.5})", 0.5, ""},
      {R"({"max_stake_brl": 0})", std::nullopt, "config.json: max_stake_brl inválido (0) → não aposta"},
      {R"({"max_stake_brl": -10})", std::nullopt, "config.json: max_stake_brl inválido (-10) → não aposta"},
      {R"({"max_stake_brl": "50"})", std::nullopt,
       R"(config.json: max_stake_brl inválido ("50") → não aposta)"},
      {R"({"max_stake_brl": true})", std::nullopt, "config.json: max_stake_brl inválido (true) → não aposta"},
      {R"({"max_stake_brl": {"brl": 5}})", std::nullopt,
       R"(config.json: max_stake_brl inválido ({"brl": 5}) → não aposta)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg);
    const MaxStake m = max_stake_from(Json::parse(c.cfg));
    EXPECT_EQ(m.brl, c.brl);
    EXPECT_EQ(m.problem, c.problem);
  }
  EXPECT_EQ(max_stake_from(Json::array()).brl, DEFAULT_MAX_STAKE_BRL);
}

TEST(UserLimits, EachLimitOrWhyItCannotBeUsed) {
  struct Case {
    const char* cfg;
    std::optional<double> loss, profit;
    std::optional<long long> streak;
    std::string problem;
  };
  // Here 0 and null both switch a limit off, unlike max_stake_brl, where 0 is refused. Amounts may
  // have decimals, as 12.5 does, but the streak must be whole, so 2.5 is a problem.
  const Case cases[] = {
      {R"({})", {}, {}, {}, ""},
      {R"({"daily_loss_limit_brl": 0, "daily_profit_target_brl": null, "max_losing_pairs_in_row": 0})",
       {},
       {},
       {},
       ""},
      {R"({"daily_loss_limit_brl": 50, "daily_profit_target_brl": 12.5, "max_losing_pairs_in_row": 4})", 50.0,
       12.5, 4, ""},
      {R"({"daily_loss_limit_brl": -5})",
       {},
       {},
       {},
       "config.json: daily_loss_limit_brl inválido (-5) → não aposta"},
      {R"({"daily_loss_limit_brl": "50,00"})",
       {},
       {},
       {},
       R"(config.json: daily_loss_limit_brl inválido ("50,00") → não aposta)"},
      {R"({"daily_profit_target_brl": true})",
       {},
       {},
       {},
       "config.json: daily_profit_target_brl inválido (true) → não aposta"},
      {R"({"max_losing_pairs_in_row": 2.5})",
       {},
       {},
       {},
       "config.json: max_losing_pairs_in_row inválido (2.5) → não aposta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg);
    const UserLimits l = user_limits_from(Json::parse(c.cfg));
    EXPECT_EQ(l.loss_brl, c.loss);
    EXPECT_EQ(l.profit_brl, c.profit);
    EXPECT_EQ(l.losing_pairs, c.streak);
    EXPECT_EQ(l.problem, c.problem);
    // A problem alone makes any() true, so a mistyped limit is not mistaken for having none. The
    // optionals are tested for presence, not for their value.
    EXPECT_EQ(l.any(), c.loss || c.profit || c.streak || !c.problem.empty());
  }
}

TEST(BravePath, AnAppFolderStandsForItsProgramAndTheFirstInstalledIsTaken) {
  test::TempDir dir;
  const std::string app = dir.file("Brave Browser.app");
  // Only the folders are created, not the program inside, so the answer depends on the app folder
  // being there. The program's name is the folder's name without ".app".
  std::filesystem::create_directories(app + "/Contents/MacOS");
  EXPECT_EQ(program_in_app_folder(app), app + "/Contents/MacOS/Brave Browser");
  EXPECT_EQ(program_in_app_folder(app + "/"), app + "/Contents/MacOS/Brave Browser");
  EXPECT_EQ(brave_path_from(Json{{"brave_path", app}}), app + "/Contents/MacOS/Brave Browser");
  // A program's own path, or a folder that is not there, is taken as it is.
  EXPECT_EQ(program_in_app_folder(dir.file("brave")), dir.file("brave"));
  EXPECT_EQ(program_in_app_folder(dir.file("Missing.app")), dir.file("Missing.app"));
  // The flatpak's Brave when the package's is not there; the first candidate when none is.
  write_file(dir.file("flatpak-brave"), "");
  // The order of the list is the order of preference. When nothing exists the first candidate
  // still comes back, so the result is a usable path for an error message and not an empty string.
  EXPECT_EQ(first_existing({dir.file("deb-brave"), dir.file("flatpak-brave")}), dir.file("flatpak-brave"));
  EXPECT_EQ(first_existing({dir.file("deb-brave"), dir.file("snap-brave")}), dir.file("deb-brave"));
}

TEST(BravePath, FromTheRecordOrTheDefault) {
  EXPECT_EQ(brave_path_from(Json{{"brave_path", "/opt/brave/brave"}}), "/opt/brave/brave");
  EXPECT_EQ(brave_path_from(Json{{"brave_path", ""}}), DEFAULT_BRAVE_PATH);
  EXPECT_EQ(brave_path_from(Json{{"brave_path", 3}}), DEFAULT_BRAVE_PATH);
  EXPECT_EQ(brave_path_from(Json::object()), DEFAULT_BRAVE_PATH);
  EXPECT_EQ(brave_path_from(Json()), DEFAULT_BRAVE_PATH);
}

TEST(ResourceDir, IsTheExecutablesDirectory) {
  // Resolving the link gives the real executable, so the expected folder does not depend on the
  // working directory or on how the test was started.
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  const std::string dir = std::filesystem::path(exe).parent_path().string();
  EXPECT_EQ(resource_dir(), dir);
  EXPECT_EQ(houses_path(), dir + "/houses.json");
}

TEST(BraveUserDataDir, FromTheRecordElseNone) {
  EXPECT_EQ(brave_user_data_dir_from(Json{{"brave_user_data_dir", "/srv/brave"}}), "/srv/brave");
  for (const Json& cfg :
       {Json{{"brave_user_data_dir", ""}}, Json{{"brave_user_data_dir", 3}}, Json::object(), Json()})
    EXPECT_EQ(brave_user_data_dir_from(cfg), "") << cfg;
  // Brave's own folder is under the home directory.
  const std::string home = std::getenv("HOME");
#ifdef __APPLE__
  EXPECT_EQ(default_brave_user_data_dir(), home + "/Library/Application Support/BraveSoftware/Brave-Browser");
#else
  EXPECT_EQ(default_brave_user_data_dir(), home + "/.config/BraveSoftware/Brave-Browser");
#endif
}

TEST_F(ConfigTest, ADamagedFileIsKeptBesideAndNamed) {
  const std::string dir = config_dir();
  std::filesystem::create_directories(dir);
  // The comma before the closing brace is what makes this record invalid. Adding "" or "[1]" keeps
  // it invalid and gives the two rounds different contents.
  const std::string damaged = "{\"api_key\": \"qvo_x\", \"dry_run\": true, \"max_stake_brl\": 20,}";
  for (const char* text : {"", "[1]"}) {
    write_file(config_path(), damaged + text);
    const std::string line = keep_damaged_config();
    EXPECT_NE(
        line.find("config.json não pôde ser lido e foi guardado como " + config_path() + ".danificado-"),
        std::string::npos)
        << line;
    // The file is moved and not copied, which leaves the place free for a new record and lets the
    // next round write its own.
    EXPECT_FALSE(std::filesystem::exists(config_path()));
  }
  // Both copies are there, byte for byte, even when kept within the same second.
  size_t kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("config.json.danificado-", 0) != 0) continue;
    ++kept;
    // A prefix test, because the second copy also ends in "[1]". Two copies counted below mean the
    // second did not overwrite the first.
    EXPECT_EQ(read_file(e.path().string()).rfind(damaged, 0), 0u);
  }
  EXPECT_EQ(kept, 2u);
  // A readable record, or none at all, is left where it is.
  EXPECT_EQ(keep_damaged_config(), "");
  // The call just above covered the case of no file, since the loop had moved both away. An empty
  // key is still a readable record, so this one must stay.
  write_file(config_path(), "{\"api_key\": \"\"}");
  EXPECT_EQ(keep_damaged_config(), "");
  EXPECT_TRUE(std::filesystem::exists(config_path()));
}

}  // namespace
}  // namespace quorvane::test
