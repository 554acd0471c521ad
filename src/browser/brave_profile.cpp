#include "brave_profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
#include <libproc.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace quorvane {
namespace {

using Clock = std::chrono::steady_clock;

std::string this_host() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Whether `pid` names a running process (a zombie has ended: it only waits to be collected).
bool process_alive(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
#ifdef __linux__
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (std::getline(stat, text)) {
    const size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return false;
  }
#endif
  return true;
}

std::string canonical_dir(const std::string& dir) {
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(dir, ec);
  std::string out = ec ? dir : path.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Whether process `pid` is the browser on `user_data_dir`.
bool holds_profile(pid_t pid, const std::string& user_data_dir) {
#ifdef __linux__
  // The browser keeps its profile's databases open; another program never has them.
  const std::string prefix = canonical_dir(user_data_dir) + "/";
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fd_dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    if (std::string(target, static_cast<size_t>(n)).compare(0, prefix.size(), prefix) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
#elif defined(__APPLE__)
  // The process is a Brave: its executable is Brave's (".../Contents/MacOS/Brave Browser").
  (void)user_data_dir;
  char path[PROC_PIDPATHINFO_MAXSIZE] = {};
  if (::proc_pidpath(pid, path, sizeof path) <= 0) return false;
  const std::string exe = path;
  return exe.find("/Contents/MacOS/Brave Browser") != std::string::npos;
#else
  (void)pid;
  (void)user_data_dir;
  return false;
#endif
}

bool wait_until_free(const std::string& user_data_dir, Clock::time_point deadline) {
  for (;;) {
    if (profile_owner(user_data_dir) == 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

#ifdef __APPLE__
// How long osascript may take: a person reading macOS's question whether this app may control
// Brave.
constexpr double QUIT_CONSENT_WAIT_S = 120.0;

// "Brave Browser" for ".../Brave Browser.app/Contents/MacOS/Brave Browser".
std::string application_name(const std::string& brave_path) {
  const size_t app = brave_path.find(".app/");
  if (app == std::string::npos) return "Brave Browser";
  const size_t slash = brave_path.rfind('/', app);
  return brave_path.substr(slash == std::string::npos ? 0 : slash + 1,
                           app - (slash == std::string::npos ? 0 : slash + 1));
}

// Sends the application its quit event, as the Dock's "Quit" does, without waiting for its
// reply (a dialog of Brave's may hold it); true when macOS refused it. The name travels as an
// argument of the script, never inside its text. Gives up on osascript after `seconds`.
bool send_quit_event(const std::string& app_name, double seconds) {
  return quit_event_refused(
      {"/usr/bin/osascript", "-e", "on run argv", "-e", "ignoring application responses", "-e",
       "tell application (item 1 of argv) to quit", "-e", "end ignoring", "-e", "end run", app_name},
      seconds);
}
#endif

}  // namespace

bool apple_events_refused(int wait_status, const std::string& error_text) {
  // "0:35: execution error: Not authorized to send Apple events to Brave Browser. (-1743)"
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0 &&
         error_text.find("(-1743)") != std::string::npos;
}

bool quit_event_refused(const std::vector<std::string>& osascript_args, double seconds) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  ChildOptions opts;
  opts.stderr_fd = fds[1];
  pid_t child = 0;
  try {
    child = start_child(osascript_args, opts);
  } catch (const std::exception&) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  ::close(fds[1]);
  std::string err;
  auto drain = [&] {
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
      if (err.size() < 4096) err.append(buf, static_cast<size_t>(n));
  };
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0) {
    drain();
    if (Clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ::close(fds[0]);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  drain();
  ::close(fds[0]);
  return done == child && apple_events_refused(status, err);
}

pid_t profile_owner(const std::string& user_data_dir) {
  if (user_data_dir.empty()) return 0;
  char target[PATH_MAX];
  const std::string lock = user_data_dir + "/SingletonLock";
  const ssize_t n = ::readlink(lock.c_str(), target, sizeof target - 1);
  if (n <= 0) return 0;
  const std::string text(target, static_cast<size_t>(n));
  const size_t dash = text.rfind('-');
  if (dash == std::string::npos || dash + 1 >= text.size()) return 0;
  if (text.substr(0, dash) != this_host()) return 0;
  long pid = 0;
  for (size_t i = dash + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (text[i] - '0');
  }
  if (pid <= 1 || pid == ::getpid()) return 0;
  const auto owner = static_cast<pid_t>(pid);
  if (!process_alive(owner) || !holds_profile(owner, user_data_dir)) return 0;
  return owner;
}

BraveQuit quit_profile_owner(pid_t pid, const std::string& user_data_dir, const std::string& brave_path,
                             double seconds) {
#ifdef __APPLE__
  // The quit event first: Brave closes as after Cmd-Q and keeps its session. The first time,
  // macOS asks the user whether this app may control Brave and osascript waits for the answer,
  // so the wait for Brave to close starts once osascript is done. SIGTERM only when Brave is
  // still running halfway through that wait (a dialog of its own holding it).
  if (send_quit_event(application_name(brave_path), QUIT_CONSENT_WAIT_S)) return BraveQuit::refused;
#endif
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
#ifdef __APPLE__
  if (wait_until_free(user_data_dir, start + (deadline - start) / 2)) return BraveQuit::closed;
  if (profile_owner(user_data_dir) == pid) ::kill(pid, SIGTERM);
#else
  (void)brave_path;
  // The browser takes SIGTERM as a quit: it closes its windows and saves its session.
  ::kill(pid, SIGTERM);
#endif
  return wait_until_free(user_data_dir, deadline) ? BraveQuit::closed : BraveQuit::still_running;
}

}  // namespace quorvane
