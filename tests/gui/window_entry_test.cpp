// The window entry: the client's name at start, the first-run cancel, the C locale under
// the toolkit, and quitting as a real process while cloud requests hang.
//
// Scenarios that need a process of their own re-run this executable with
// --gtest_filter=Child.Run and QUORVANE_GUI_CHILD naming the scenario.
#include "window_entry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <clocale>
#include <ctime>
#include <filesystem>
#include <thread>

#include "config.h"
#include "gui_test_support.h"
#include "http_client.h"
#include "setup_dialog.h"
#include "sim_process.h"
#include "sim_suite.h"
#include "status_window.h"

extern char** environ;

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Writes straight to the standard output, so the line is out before anything else happens.
void say(const std::string& line) {
  const std::string s = line + "\n";
  ssize_t ignored = ::write(1, s.data(), s.size());
  (void)ignored;
}

// ---- Child side -------------------------------------------------------------------------

void child_cancel() {
  bool saw_status_window = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (find_window("StatusWindow")) saw_status_window = true;
    if (auto* d = find_window("SetupDialog")) d->close();
  });
  poll.start(50);
  const int rc = gui::run_window_entry();
  say("ENTRY_RETURNED " + std::to_string(rc));
  if (saw_status_window) say("STATUS_WINDOW");
}

void child_quit() {
  const std::string journal = "http://127.0.0.1:" + std::string(std::getenv("QUORVANE_GUI_CHILD_SIM")) +
                              "/control/requests?path=/api/v1/operator/state";
  bool clicked = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (clicked || !find_window("StatusWindow")) return;
    // Wait until the run's first state request and the first status poll both hang.
    const auto r = http_get(journal, 2.0);
    if (Json::parse(r.body).size() < 2) return;
    QPushButton* quit = nullptr;
    for (auto* b : find_window("StatusWindow")->findChildren<QPushButton*>())
      if (b->text() == "Sair") quit = b;
    if (!quit) return;
    clicked = true;
    say("QUIT_AT " + std::to_string(now_ns()));
    quit->click();
    // Optionally the UI thread then hangs, so that only the deadline can end the process.
    if (std::getenv("QUORVANE_GUI_CHILD_HANG"))
      QTimer::singleShot(0, [] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
  });
  poll.start(50);
  gui::run_window_entry();
  say("ENTRY_RETURNED");  // never reached: the process ends inside
}

void child_locale() {
  say(std::string("LC_NUMERIC ") + std::setlocale(LC_NUMERIC, nullptr));
  say(std::string("LC_TIME ") + std::setlocale(LC_TIME, nullptr));
  char num[32];
  std::snprintf(num, sizeof num, "%.2f", 1.5);
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 0;
  tm.tm_mday = 1;  // a Monday
  tm.tm_wday = 1;
  char day[32];
  std::strftime(day, sizeof day, "%a", &tm);
  say(std::string("FORMAT ") + num + " " + day);
}

TEST(Child, Run) {
  const char* scenario = std::getenv("QUORVANE_GUI_CHILD");
  if (!scenario) GTEST_SKIP() << "runs only as a child process of the tests below";
  const std::string s = scenario;
  if (s == "cancel") child_cancel();
  if (s == "quit") child_quit();
  if (s == "locale") child_locale();
}

// ---- Parent side ------------------------------------------------------------------------

struct ChildResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string output;
  long long ended_ns = 0;
};

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

ChildResult run_child(const std::string& exe, const std::string& scenario,
                      const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    for (const auto& x : extra_env)
      if (kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) env.push_back(kv);
  }
  env.push_back("QUORVANE_GUI_CHILD=" + scenario);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  for (const auto& x : extra_env) env.push_back(x);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=Child.Run";
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};

  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ChildResult r;
  if (rc != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start " << exe;
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.ended_ns = now_ns();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The value after "`key` " on its own line of `out`, or empty.
std::string value_of(const std::string& out, const std::string& key) {
  const auto at = out.find(key + " ");
  if (at == std::string::npos) return "";
  const auto end = out.find('\n', at);
  return out.substr(at + key.size() + 1, end - at - key.size() - 1);
}

class WindowEntryTest : public SimSuite {
 protected:
  void SetUp() override {
    sim_->post("/control/fail/clear");
    sim_->post("/control/requests/clear");
  }
  size_t me_requests() const { return sim_->get("/control/requests?path=/api/v1/me").size(); }

  HomeScope home;
  ConsoleCapture console;
  PromptsScope prompts;
};

TEST_F(WindowEntryTest, ClientNameIsAskedOnceAndStored) {
  save_config({{"api_key", SimProcess::default_api_key()}, {"cloud_url", sim_->cloud_url()}, {"extra", 1}});
  auto cfg = gui::prepare_window_config();
  ASSERT_TRUE(cfg);
  EXPECT_EQ((*cfg)["client_name"], "Cliente Teste");
  EXPECT_EQ((*cfg)["client_id"], 42);
  EXPECT_EQ(me_requests(), 1u);
  const Json stored = Json::parse(read_file(config_path()));
  EXPECT_EQ(stored, *cfg);
  EXPECT_EQ(stored["extra"], 1);  // keys the program does not know stay

  cfg = gui::prepare_window_config();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(me_requests(), 1u);
}

TEST_F(WindowEntryTest, NameWithoutIdMakesNoRequest) {
  save_config(
      {{"api_key", SimProcess::default_api_key()}, {"cloud_url", sim_->cloud_url()}, {"client_name", "Ana"}});
  auto cfg = gui::prepare_window_config();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(me_requests(), 0u);
  EXPECT_FALSE(cfg->contains("client_id"));
  gui::StatusWindow w(*cfg, quiet_window_options());
  EXPECT_EQ(w.client_id_label->text().toStdString(), "  · id ?");
}

TEST_F(WindowEntryTest, CloudDownShowsQuestionMarksAndWritesNothing) {
  for (const std::string& cloud : {"http://127.0.0.1:" + std::to_string(free_port()), sim_->cloud_url()}) {
    if (cloud == sim_->cloud_url())
      sim_->post("/control/fail", {{"path", "/api/v1/me"}, {"status", 503}, {"count", 1}});
    save_config({{"api_key", SimProcess::default_api_key()}, {"cloud_url", cloud}});
    const std::string before = read_file(config_path());
    auto cfg = gui::prepare_window_config();
    ASSERT_TRUE(cfg);
    EXPECT_EQ((*cfg)["client_name"], "?") << cloud;
    EXPECT_EQ((*cfg)["client_id"], "?") << cloud;
    EXPECT_EQ(read_file(config_path()), before) << cloud;
  }
  EXPECT_TRUE(console.contains("  network: "));
  EXPECT_TRUE(console.contains("  HTTP 503: "));
}

TEST_F(WindowEntryTest, NoKeyOpensTheSetupDialogAndCancelGivesNothing) {
  save_config({{"api_key", ""}, {"cloud_url", sim_->cloud_url()}});
  bool dialog_seen = false;
  soon([&] {
    ASSERT_TRUE(wait_until([&] { return find_window("SetupDialog") != nullptr; }, 5));
    dialog_seen = true;
    find_window("SetupDialog")->close();
  });
  EXPECT_FALSE(gui::prepare_window_config());
  EXPECT_TRUE(dialog_seen);
  EXPECT_EQ(find_window("StatusWindow"), nullptr);
}

TEST_F(WindowEntryTest, CancelledFirstRunExitsZeroWithoutAWindow) {
  const auto r = run_child(self_exe(), "cancel", {"HOME=" + home.path()});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(value_of(r.output, "ENTRY_RETURNED"), "0") << r.output;
  EXPECT_EQ(r.output.find("STATUS_WINDOW"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(WindowEntryTest, NumbersAndWeekdaysStayAsInTheCLocale) {
  const auto r = run_child(self_exe(), "locale", {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(value_of(r.output, "LC_NUMERIC"), "C") << r.output;
  EXPECT_EQ(value_of(r.output, "LC_TIME"), "C") << r.output;
  EXPECT_EQ(value_of(r.output, "FORMAT"), "1.50 Mon") << r.output;
}

class QuitTimingTest : public WindowEntryTest {
 protected:
  // Runs the real window entry in a copy of this executable beside a houses table, so the
  // run gets as far as its first state request, which the cloud holds for 10 s; so does the
  // first status poll. The child presses "Sair" once both wait.
  ChildResult quit_while_requests_hang(bool ui_hangs) {
    TempDir dir;
    fs::create_directories(dir.file("bin"));
    const std::string exe = dir.file("bin/gui_window_entry_test");
    std::error_code ec;
    fs::create_hard_link(self_exe(), exe, ec);
    if (ec) fs::copy_file(self_exe(), exe);
    write_file(dir.file("bin/houses.json"),
               Json{{"VOREDA", {{"url", sim_->house_url()}}}, {"7K", {{"url", sim_->house_url()}}}}.dump());
    save_config({{"api_key", SimProcess::default_api_key()},
                 {"cloud_url", sim_->cloud_url()},
                 {"client_name", "Cliente Teste"},
                 {"client_id", 42},
                 {"brave_path", dir.file("no-browser")},
                 {"version_url", "http://127.0.0.1:" + std::to_string(free_port()) + "/v.json"}});
    sim_->post("/control/fail",
               {{"path", "/api/v1/operator/state"}, {"status", 0}, {"count", 10}, {"delay_ms", 10000}});
    std::vector<std::string> env = {"HOME=" + home.path(),
                                    "QUORVANE_GUI_CHILD_SIM=" + std::to_string(sim_->port())};
    if (ui_hangs) env.push_back("QUORVANE_GUI_CHILD_HANG=1");
    ChildResult r = run_child(exe, "quit", env);
    sim_->post("/control/fail/clear");
    return r;
  }
  // Milliseconds from the click to the child's end.
  static double elapsed_ms(const ChildResult& r) {
    const std::string quit_at = value_of(r.output, "QUIT_AT");
    if (quit_at.empty()) return -1;
    return (r.ended_ns - std::stoll(quit_at)) / 1e6;
  }
  // 500 ms is the bound; reaping the child and waking this thread may add a little.
  static constexpr double kBoundMs = 500.0 + 50.0;
};

TEST_F(QuitTimingTest, WindowClosesAndProcessEndsWhileRequestsHang) {
  const auto r = quit_while_requests_hang(false);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("ENTRY_RETURNED"), std::string::npos) << r.output;
  // The window's log went to standard output too: the run was waiting on its first request.
  EXPECT_NE(r.output.find("cloud: " + sim_->cloud_url()), std::string::npos) << r.output;
  const double ms = elapsed_ms(r);
  ASSERT_GE(ms, 0) << r.output;
  EXPECT_LT(ms, kBoundMs) << r.output;
  EXPECT_GE(ms, 200.0);  // the window closes 200 ms after the request, not at once
}

TEST_F(QuitTimingTest, DeadlineEndsTheProcessWhenTheWindowCannotClose) {
  const auto r = quit_while_requests_hang(true);
  EXPECT_EQ(r.status, 0) << r.output;
  const double ms = elapsed_ms(r);
  ASSERT_GE(ms, 0) << r.output;
  EXPECT_LT(ms, kBoundMs) << r.output;
  EXPECT_GE(ms, 480.0);  // ended by the deadline, not by the window
}

TEST(WindowEntry, HelpAndVersionAnswerWithoutAWindow) {
  // No application object exists here: answering must not need one.
  for (const char* arg : {"--help", "-h", "--version"}) {
    char prog[] = "quorvane-operator-gui";
    std::string a = arg;
    char* argv[] = {prog, a.data(), nullptr};
    EXPECT_EQ(gui::answer_without_window(2, argv), 0) << arg;
  }
  char prog[] = "quorvane-operator-gui";
  char platform[] = "-platform";
  char offscreen[] = "offscreen";
  char* argv[] = {prog, platform, offscreen, nullptr};
  EXPECT_EQ(gui::answer_without_window(3, argv), std::nullopt);  // the toolkit's own options open the window
}

}  // namespace
}  // namespace quorvane::test
