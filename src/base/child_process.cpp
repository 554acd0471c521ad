/*
 * Starts programs with posix_spawn, after preparing three things: the argument vector, the actions
 * on the standard streams, and the attributes for signals and session. start_child returns once
 * the child is launched, without waiting for it. Its caller then has to collect the child, with
 * its own waitpid or with reap_when_done, but not both for the same pid.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace quorvane {

pid_t start_child(const std::vector<std::string>& args, const ChildOptions& opts) {
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the spawn call. args must hold at least
  // the program, since args[0] is used below.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // A given descriptor wins over keep_stderr; with keep_stderr alone no action is added and the
  // child inherits ours.
  if (opts.stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, opts.stderr_fd, STDERR_FILENO);
  else if (!opts.keep_stderr)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals are inherited through exec, so without these flags the child could
  // start deaf to SIGTERM.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.own_session) {
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#else
    // Without session support the child gets at least a process group of its own; 0 makes its pid
    // the group's number.
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
#endif
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = 0;
  const int rc = opts.search_path ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                                  : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::system_error(rc, std::system_category(), "posix_spawn " + args[0]);
  return pid;
}

void reap_when_done(pid_t pid) {
  // The pid is captured by value because the detached thread outlives this call.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace quorvane
