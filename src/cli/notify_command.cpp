#include "notify_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "console_log.h"
#include "run_notices.h"

extern char** environ;

namespace quorvane::cli {
namespace {

struct NotifyState {
  std::mutex mu;
  std::string command;
  RunNotices notices;
  std::string last_error_line;  // the newest "ERRO..." line: the reason of a refusal
};

NotifyState& state() {
  static NotifyState s;
  return s;
}

void post(const std::string& command, const Notice& n) {
  run_notify_command(command, n.title + ": " + n.text);
}

}  // namespace

bool run_notify_command(const std::string& command, const std::string& text) {
  std::vector<std::string> args = {command, text};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // A name without a slash is looked up in PATH, as a shell would, but no shell runs.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void notify_through(const std::string& command) {
  {
    std::lock_guard<std::mutex> lk(state().mu);
    state().command = command;
  }
  ConsoleSink previous = set_console_sink(nullptr);
  if (!previous) previous = stdout_sink;
  set_console_sink([previous](const std::string& line) {
    previous(line);
    std::optional<Notice> notice;
    std::string command;
    {
      std::lock_guard<std::mutex> lk(state().mu);
      if (line.rfind("ERRO", 0) == 0) state().last_error_line = line;
      notice = state().notices.on_line(line);
      command = state().command;
    }
    if (notice && !run_notify_command(command, notice->title + ": " + notice->text))
      stdout_sink("aviso: --notify não conseguiu executar " + command);
  });
}

void notify_run_ended(const std::string& reason) {
  std::optional<Notice> notice;
  std::string command;
  {
    std::lock_guard<std::mutex> lk(state().mu);
    if (state().command.empty()) return;
    command = state().command;
    const std::string why = !reason.empty()                    ? reason
                            : !state().last_error_line.empty() ? state().last_error_line
                                                               : "arranque recusado";
    notice = state().notices.on_run_ended(why);
  }
  if (notice) post(command, *notice);
}

}  // namespace quorvane::cli
