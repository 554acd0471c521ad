// The file for support with settings in every shape: whatever config.json holds, the key never
// goes into the bundle, and README.txt says what was left out.
#include "support_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console_log.h"
#include "page_check_run.h"
#include "secret_text.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

const std::string KEY = "qvo_live_0123456789abcdefghijklmnopqrstuv";

TEST(SupportBundle, TheKeyStaysOutWhateverTheSettingsHold) {
  struct Case {
    std::string label;
    std::string config;  // config.json's text ("" : no file)
    bool config_included;
    std::string config_has;  // in the bundle's config.json
    std::string readme_has;
    bool key_known;  // the bundle can tell the key, and masks it in the logs too
  };
  // The damaged row ends in "tru", so it does not parse and the file is left out, yet its key must
  // still be found and masked in the logs. A numeric key is removed from the settings but cannot
  // be recognised elsewhere, hence key_known is false.
  const Case cases[] = {
      {"a record with the key", R"({"api_key": ")" + KEY + R"(", "dry_run": true})", true, masked_key(KEY),
       "config.json: as configurações", true},
      {"a damaged record", R"({"api_key": ")" + KEY + R"(", "dry_run": tru)", false, "", "não foi incluído",
       true},
      {"a key that is no text", R"({"api_key": 12345678901234})", true, "(removida)", "config.json", false},
      {"an empty record", "{}", true, "{}", "config.json", false},
      {"no record", "", false, "", "config.json não existe", false},
  };
  for (const auto& c : cases) {
    TempDir home;
    const std::string settings = home.file("config");
    std::filesystem::create_directories(settings + "/registros");
    if (!c.config.empty()) write_file(settings + "/config.json", c.config);
    // A log line with the key whole (the log writer masks it; an older file may not have).
    const std::string day = system_clock()->format("%Y-%m-%d");
    // The log holds the key in every row, even when the settings do not. That makes the search
    // below a real test of masking wherever key_known is true.
    write_file(settings + "/registros/" + console_file_name(day), "10:00:00 " + KEY + "\n");
    SupportBundleOptions opts;
    opts.program = "teste";
    opts.config_dir = settings;
    opts.log_dir = settings + "/registros";
    opts.journal = settings + "/journal.sqlite3";
    const std::string written = write_support_bundle(home.file("b.tar.gz"), opts);
    EXPECT_EQ(written, home.file("b.tar.gz"));

    std::string config, readme;
    bool has_config = false;
    const auto files = tar_gz_files(written);
    // An empty archive would skip the loop below, and its key check would then pass without having
    // looked at anything.
    ASSERT_FALSE(files.empty()) << c.label;
    for (const auto& [name, text] : files) {
      // Entries may sit in a folder inside the archive, so they are matched by their last path
      // part.
      const std::string base = std::filesystem::path(name).filename().string();
      if (base == "config.json") {
        has_config = true;
        config = text;
      }
      if (base == "README.txt") readme = text;
      if (c.key_known) EXPECT_EQ(text.find(KEY), std::string::npos) << c.label << " " << name;
    }
    EXPECT_EQ(has_config, c.config_included) << c.label;
    // An empty expected text is found at position 0 of any string, so the rows without a bundled
    // config.json pass here. For them it is the has_config check above that decides.
    EXPECT_NE(config.find(c.config_has), std::string::npos) << c.label << "\n" << config;
    EXPECT_NE(readme.find(c.readme_has), std::string::npos) << c.label << "\n" << readme;
  }
}

TEST(SupportBundle, TheLastPageCheckGoesInWhenThereIsOne) {
  for (const bool checked : {true, false}) {
    TempDir home;
    const std::string settings = home.file("config");
    std::filesystem::create_directories(settings);
    // Neither config.json, the log folder nor the journal is created in this test, so the bundle
    // must also be written when those are absent.
    if (checked) write_file(settings + "/" + LAST_CHECK_FILE, R"({"passed": true, "lines": []})");
    SupportBundleOptions opts;
    opts.program = "teste";
    opts.config_dir = settings;
    opts.log_dir = settings + "/registros";
    opts.journal = settings + "/journal.sqlite3";
    bool included = false;
    std::string readme;
    for (const auto& [name, text] : tar_gz_files(write_support_bundle(home.file("b.tar.gz"), opts))) {
      const std::string base = std::filesystem::path(name).filename().string();
      // Looking for the content, and not just the name, makes an empty or altered copy count as
      // not included.
      if (base == LAST_CHECK_FILE) included = text.find("\"passed\": true") != std::string::npos;
      if (base == "README.txt") readme = text;
    }
    EXPECT_EQ(included, checked);
    EXPECT_EQ(readme.find(LAST_CHECK_FILE) != std::string::npos, checked) << readme;
    EXPECT_EQ(readme.find("nenhuma foi feita ainda") != std::string::npos, !checked) << readme;
  }
}

TEST(SupportBundle, AFolderOrAMissingFolderIsRefusedInOneLine) {
  TempDir home;
  SupportBundleOptions opts;
  opts.config_dir = home.path();
  // The first destination is an existing folder, the second a file whose parent folder "falta"
  // does not exist. Neither may be created or replaced silently; both must throw.
  for (const std::string& dest : {home.path(), home.file("falta/b.tar.gz")}) {
    try {
      write_support_bundle(dest, opts);
      // Reached only when nothing was thrown. An exception of another type passes the catch below
      // and fails the test as well.
      ADD_FAILURE() << dest;
    } catch (const SupportBundleError& e) {
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace quorvane::test
