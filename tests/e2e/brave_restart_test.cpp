// The user's Brave is already open without remote debugging (Chromium stands in for it, on
// the profile the operator is configured with). Launched again, it would only open a window
// in the running browser; the operator asks instead, and restarts it only when told to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brave_profile.h"
#include "chromium.h"
#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

const std::string QUESTION =
    "Reiniciar o Brave agora com a depuração ligada? Ele reabre na página da casa; seu login continua. [s/N]";

// A browser the user opened themselves on `profile`: no DevTools port. Reaped by a thread of
// its own as soon as it ends, as a browser that is not the operator's child would vanish.
class UsersBrowser {
 public:
  explicit UsersBrowser(const std::string& profile) : profile_(profile) {
    std::vector<std::string> args = {CHROMIUM_BINARY};
    for (const auto& f : headless_chromium_flags(profile))
      if (f.rfind("--remote-", 0) != 0) args.push_back(f);
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string xdg = xdg_.path();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
      const int devnull = ::open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) ::dup2(devnull, fd);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const pid_t pid = pid_;
    reaper_ = std::thread([pid] { ::waitpid(pid, nullptr, 0); });
  }
  ~UsersBrowser() {
    kill_browser_processes(profile_, pid_);
    reaper_.join();
  }
  pid_t pid() const { return pid_; }
  bool alive() const { return ::kill(pid_, 0) == 0; }

 private:
  std::string profile_;
  TempDir xdg_;
  pid_t pid_ = -1;
  std::thread reaper_;
};

bool wait_for(const std::function<bool()>& cond, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

struct UsersBrowserRun {
  std::unique_ptr<SimProcess> sim;
  TempDir profile;
  std::unique_ptr<UsersBrowser> users;

  UsersBrowserRun() {
    SimProcess::Options so;
    so.fast = true;
    sim = std::make_unique<SimProcess>(so);
    users = std::make_unique<UsersBrowser>(profile.path());
    // The browser holds the profile once its lock names it and its databases are open.
    if (!wait_for([&] { return profile_owner(profile.path()) == users->pid(); }, 30))
      throw std::runtime_error("the user's browser did not take its profile");
  }

  std::unique_ptr<OperatorProcess> start_operator(const std::string& answer) {
    OperatorProcess::Options oo;
    oo.cloud_url = sim->cloud_url();
    oo.api_key = SimProcess::default_api_key();
    oo.house_url = sim->house_url("VOREDA");
    oo.operator_opens_browser = true;
    oo.browser_profile = profile.path();
    oo.config_extra = Json{{"brave_user_data_dir", profile.path()}};
    oo.stdin_text = answer;
    return std::make_unique<OperatorProcess>(oo);
  }
};

TEST(BraveRestart, OnYesQuitsTheUsersBrowserAndAttachesToTheGameInTheOneItOpens) {
  Port9222Lock port_lock;
  UsersBrowserRun s;
  auto op = s.start_operator("s\n");

  ASSERT_TRUE(op->wait_for_output("operator rodando.", 90)) << op->output();
  const std::string out = op->output();
  for (const char* line : BRAVE_RUNNING_LINES)
    EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(QUESTION + " \n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Fechando o Brave (processo " + std::to_string(s.users->pid()) + ")..."),
            std::string::npos)
      << out;
  // The question comes before the launch, and the launch names the configured profile.
  EXPECT_LT(out.find(QUESTION), out.find("  Abrindo Brave com CDP 9222...")) << out;
  // The browser opened on the house page; the game frame is attached once it has loaded.
  EXPECT_TRUE(op->wait_for_output("  alvo: iframe", 30)) << op->output();
  EXPECT_EQ(op->output().find("ERRO"), std::string::npos) << op->output();

  EXPECT_TRUE(wait_for([&] { return !s.users->alive(); }, 10)) << "the user's browser is still running";
  const pid_t now_owner = profile_owner(s.profile.path());
  EXPECT_NE(now_owner, 0);
  EXPECT_NE(now_owner, s.users->pid());
  EXPECT_NE(
      read_file("/proc/" + std::to_string(now_owner) + "/cmdline")
          .find("--user-data-dir=" + s.profile.path() + std::string(1, '\0') + s.sim->house_url("VOREDA")),
      std::string::npos);
}

TEST(BraveRestart, OnNoEndsAsBeforeWithoutTouchingTheBrowser) {
  Port9222Lock port_lock;
  UsersBrowserRun s;
  // "N", a bare Enter (the default) and no answer at all are all a no.
  for (const std::string answer : {"N\n", "\n", ""}) {
    SCOPED_TRACE("answer: \"" + answer + "\"");
    auto op = s.start_operator(answer);
    ASSERT_EQ(op->wait_exit(60), 1) << op->output();
    const std::string out = op->output();
    EXPECT_NE(out.find(QUESTION), std::string::npos) << out;
    EXPECT_NE(out.find("  ERRO: Brave não abriu CDP no tempo esperado.\n"
                       "  Diagnóstico: tente fechar TODAS as janelas do Brave e reabrir o app.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Abrindo Brave"), std::string::npos) << out;
    EXPECT_EQ(out.find("Fechando o Brave"), std::string::npos) << out;
    EXPECT_TRUE(s.users->alive());
    EXPECT_EQ(profile_owner(s.profile.path()), s.users->pid());
  }
}

}  // namespace
}  // namespace quorvane::test
