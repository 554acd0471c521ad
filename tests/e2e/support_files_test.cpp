// What support gets from the terminal program: the day's log file a run leaves in the settings
// folder (old days deleted, the key never in it) and the file --support-bundle writes from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "clock.h"
#include "config.h"
#include "console_log.h"
#include "operator_process.h"
#include "secret_text.h"
#include "sim_process.h"
#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

// The operator's command line with HOME at `home`.
ProgramRun operator_in(const std::string& home, const std::vector<std::string>& args) {
  const char* old = std::getenv("HOME");
  const std::string kept = old ? old : "";
  setenv("HOME", home.c_str(), 1);
  std::vector<std::string> argv{std::string(QUORVANE_BIN_DIR) + "/quorvane-operator"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun run = run_program(argv);
  if (old)
    setenv("HOME", kept.c_str(), 1);
  else
    unsetenv("HOME");
  return run;
}

TEST(SupportFiles, ARunsLinesGoToTheDaysFileAndTheBundleCarriesThemWithoutTheKey) {
  Port9222Lock port_lock;
  SimProcess sim;
  // A key the cloud refuses: the run starts, prints its start-up and ends with status 1.
  const std::string key = "qvo_wrong_0123456789abcdefghijklmnop";
  OperatorProcess::Options oo;
  oo.cloud_url = sim.cloud_url();
  oo.api_key = key;
  oo.house_url = sim.house_url("VOREDA");
  oo.start_browser = false;
  OperatorProcess op(oo);
  ASSERT_EQ(op.wait_exit(30), 1) << op.output();

  const std::string settings = op.home() + "/" + fs::path(config_dir()).filename().string();
  const std::string logs = settings + "/registros";
  const auto& now = system_clock()->local_now();
  const std::string today = logs + "/" + console_file_name(format_time(now, "%Y-%m-%d"));
  const std::string old_day = logs + "/" + console_file_name(shifted_day(now, -15));
  const std::string kept_day = logs + "/" + console_file_name(shifted_day(now, -14));
  write_file(old_day, "velho\n");
  write_file(kept_day, "recente\n");
  op.start_again();  // a second run of the day appends, and deletes the old day's file
  ASSERT_EQ(op.wait_exit(30), 1) << op.output();

  const std::string text = read_file(today);
  EXPECT_NE(text.find("Quorvane Cloud Operator v"), std::string::npos) << text;
  EXPECT_NE(text.find("api_key: " + masked_key(key)), std::string::npos) << text;
  EXPECT_NE(text.find("api_key inválida"), std::string::npos) << text;
  EXPECT_EQ(text.find(key), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(today.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(old_day));
  EXPECT_TRUE(fs::exists(kept_day));

  // The bundle: the user's houses table beside config.json goes in as it is.
  write_file(settings + "/houses.json", R"({"VOREDA": {"notes": "minha"}})");
  const std::string dest = op.home() + "/suporte.tar.gz";
  const ProgramRun bundle = operator_in(op.home(), {"--support-bundle", dest});
  ASSERT_EQ(bundle.status, 0) << bundle.err;
  EXPECT_NE(bundle.out.find(dest), std::string::npos) << bundle.out;
  const auto files = tar_gz_files(dest);
  std::set<std::string> names;
  for (const auto& [name, content] : files) {
    names.insert(name.substr(name.find('/') + 1));
    EXPECT_EQ(content.find(key), std::string::npos) << name;
  }
  for (const std::string& want :
       std::vector<std::string>{"README.txt", "sistema.txt", "config.json", "houses.json", "relatorio.txt",
                                "registros/" + fs::path(today).filename().string()})
    EXPECT_TRUE(names.count(want)) << want;
  // The last seven days only.
  EXPECT_FALSE(names.count("registros/" + fs::path(kept_day).filename().string()));

  // A folder that is not there: one line, status 1.
  const ProgramRun failed = operator_in(op.home(), {"--support-bundle", op.home() + "/nao/existe.tar.gz"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.rfind("não foi possível salvar o diagnóstico: ", 0), 0u) << failed.err;
  EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
}

}  // namespace
}  // namespace quorvane::test
