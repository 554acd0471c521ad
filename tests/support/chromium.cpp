/*
 * Starts, finds and kills real Chromium processes through /proc, and drives them over the DevTools
 * HTTP and WebSocket endpoints on CDP_PORT. Both launchers keep the browser profile in a temporary
 * directory of their own, so that path shows up in the browser's command line and marks its
 * processes for the final kill. One launcher spawns the browser itself and waits for the port; the
 * other writes a script for someone else to run and learns the PID from a file. The target and tab
 * helpers keep no state and talk to whichever browser answers on the port.
 */
#include "chromium.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cdp_connection.h"
#include "http_client.h"
#include "settings.h"

extern char** environ;

namespace quorvane::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string devtools_base() { return "http://127.0.0.1:" + std::to_string(CDP_PORT); }

// An exception counts as down, just like a status other than 200, so callers can poll this while
// the browser starts or dies.
bool devtools_up() {
  try {
    return http_get(devtools_base() + "/json/version", 1.0).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

std::string read_cmdline(pid_t pid) {
  std::string s = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  // The kernel separates the arguments with NUL bytes; spaces turn them into one searchable line.
  for (auto& c : s)
    if (c == '\0') c = ' ';
  return s;
}

// Process state letter from /proc/<pid>/stat ('Z' for a zombie), or 0 when gone.
char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself contain spaces or ')', so only the last ')' ends
  // it. In "7 (a) b) S 1 7" the state 'S' sits two characters after it.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

pid_t process_group(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // What remains is "S 1 7 ...": state, parent, group, so this example yields 7.
  std::istringstream in(stat.substr(close + 2));
  std::string state;
  long ppid = 0, pgrp = 0;
  in >> state >> ppid >> pgrp;
  return static_cast<pid_t>(pgrp);
}

std::vector<pid_t> browser_processes(const std::string& marker, pid_t pgid) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Names such as "self" or "12a" are not whole numbers and are skipped. The calling process is
    // left out because the caller kills whatever is returned.
    if (!end || *end || pid <= 0 || pid == ::getpid()) continue;
    char st = process_state(static_cast<pid_t>(pid));
    // A zombie cannot be killed again; listing it would keep the caller waiting until its
    // deadline.
    if (st == 0 || st == 'Z') continue;
    if ((!marker.empty() && read_cmdline(static_cast<pid_t>(pid)).find(marker) != std::string::npos) ||
        (pgid > 0 && process_group(static_cast<pid_t>(pid)) == pgid))
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

void reap_if_child(pid_t pid) {
  // WNOHANG returns at once when the process still runs or is not our child, so this may be called
  // on any PID.
  if (pid > 0) ::waitpid(pid, nullptr, WNOHANG);
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::string find_test_browser() {
  // An empty variable counts as unset. CHROMIUM_BINARY is filled from here during static
  // initialisation, so setting the variable later in the process has no effect on it.
  if (const char* chosen = std::getenv("QUORVANE_TEST_BROWSER"); chosen && *chosen) return chosen;
  for (const char* path :
       {"/usr/lib/chromium/chromium", "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
        "/Applications/Chromium.app/Contents/MacOS/Chromium"})
    if (::access(path, X_OK) == 0) return path;
  return "/usr/lib/chromium/chromium";
}

std::vector<std::string> headless_chromium_flags(const std::string& user_data_dir) {
  return {"--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + user_data_dir,
          "--remote-debugging-port=" + std::to_string(CDP_PORT),
          "--remote-allow-origins=" + CDP_WS_ORIGIN,
          "--host-resolver-rules=MAP *.test 127.0.0.1"};
}

void kill_browser_processes(const std::string& marker, pid_t pgid, double seconds) {
  // A negative PID addresses the whole group.
  if (pgid > 0) ::kill(-pgid, SIGKILL);
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Scanned anew in each round, which also catches processes started since the last one and
    // those that left the group.
    auto procs = browser_processes(marker, pgid);
    for (pid_t p : procs) {
      ::kill(p, SIGKILL);
      reap_if_child(p);
    }
    // Once dead, the group leader is a zombie and missing from the scan, so it is reaped
    // separately.
    reap_if_child(pgid);
    // The port must be silent too, since HeadlessChromium refuses to start while it answers.
    // Running out of time ends the wait without an error.
    if ((procs.empty() && !devtools_up()) || Clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HeadlessChromium::HeadlessChromium(const std::string& url, const std::vector<std::string>& extra_flags,
                                   double ready_seconds) {
  // Without this check the readiness loop below would take another browser's answer for that of
  // the new one.
  if (devtools_up()) throw std::runtime_error("port 9222 is already taken by another browser");
  const std::string xdg = dir_.file("xdg");
  ::mkdir(xdg.c_str(), 0700);
  std::vector<std::string> args = {CHROMIUM_BINARY};
  for (auto& f : headless_chromium_flags(dir_.file("profile"))) args.push_back(f);
  for (auto& f : extra_flags) args.push_back(f);
  args.push_back(url);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until posix_spawn
  // returns; the same holds for env_store and envp.
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  // The 16 characters include the '=', so only this exact variable is dropped and the child sees a
  // single value for it.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env_store.emplace_back(*e);
  env_store.push_back("XDG_CONFIG_HOME=" + xdg);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const std::string log_path = dir_.file("chromium.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Actions run in the order added, so standard error is duplicated after standard output points
  // to the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group whose id is its own PID. That is why stop() can
  // pass pid_ as the group, and why killing the group spares the test process.
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + CHROMIUM_BINARY + ": " + std::strerror(rc));

  auto end = Clock::now() + std::chrono::duration<double>(ready_seconds);
  while (!devtools_up()) {
    // A browser that exits early is noticed here at once instead of after the full ready_seconds.
    if (Clock::now() > end || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      std::string out = log();
      // The destructor does not run when a constructor throws, so the browser has to be ended
      // here.
      stop();
      throw std::runtime_error("headless Chromium did not open port 9222; its log:\n" + out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

HeadlessChromium::~HeadlessChromium() { stop(); }

std::string HeadlessChromium::log() const { return read_file(dir_.file("chromium.log")); }

void HeadlessChromium::stop() {
  if (pid_ <= 0) return;
  kill_browser_processes(dir_.path(), pid_);
  ::waitpid(pid_, nullptr, 0);
  // Makes a later call, such as the destructor's after an explicit stop(), return at once.
  pid_ = -1;
}

ChromiumWrapper::ChromiumWrapper() : path_(dir_.file("brave")) {
  const std::string xdg = dir_.file("xdg");
  ::mkdir(xdg.c_str(), 0700);
  std::string script = "#!/bin/sh\n";
  // exec below keeps the PID, so the shell's own number recorded here becomes the browser's.
  script += "echo $$ > " + shell_quote(dir_.file("pid")) + "\n";
  // One argument per line, as launched_args() reads them back, so arguments must not contain
  // newlines.
  script += "printf '%s\\n' \"$@\" > " + shell_quote(dir_.file("args")) + "\n";
  script += "XDG_CONFIG_HOME=" + shell_quote(xdg) + "\nexport XDG_CONFIG_HOME\n";
  script += "exec " + shell_quote(CHROMIUM_BINARY);
  for (auto& f : headless_chromium_flags(dir_.file("profile"))) script += " " + shell_quote(f);
  script += " \"$@\"\n";
  write_file(path_, script);
  ::chmod(path_.c_str(), 0700);
}

ChromiumWrapper::~ChromiumWrapper() { stop(); }

pid_t ChromiumWrapper::launched_pid() const {
  std::string s = read_file(dir_.file("pid"));
  return s.empty() ? 0 : static_cast<pid_t>(std::stol(s));
}

std::vector<std::string> ChromiumWrapper::launched_args() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(dir_.file("args")));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void ChromiumWrapper::stop() {
  pid_t pid = launched_pid();
  if (pid <= 0) return;
  // The script's PID is a group id only if its launcher gave it a group of its own; otherwise the
  // marker finds the processes.
  kill_browser_processes(dir_.path(), pid);
  reap_if_child(pid);
  ::unlink(dir_.file("pid").c_str());
}

Json devtools_targets() {
  try {
    HttpResponse r = http_get(devtools_base() + "/json", 3.0);
    Json j = Json::parse(r.body);
    return j.is_array() ? j : Json::array();
  } catch (const std::exception&) {
    return Json::array();
  }
}

Json wait_for_target(const std::function<bool(const Json&)>& pred, double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // The list is checked before the deadline, so even a zero timeout gets one full look.
    for (const auto& t : devtools_targets())
      if (pred(t)) return t;
    if (Clock::now() > end) return Json();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Json wait_for_target_url(const std::string& needle, double seconds, const std::string& type) {
  return wait_for_target(
      [&](const Json& t) {
        return t.value("url", "").find(needle) != std::string::npos &&
               (type.empty() || t.value("type", "") == type);
      },
      seconds);
}

bool wait_until_no_target(const std::function<bool(const Json&)>& pred, double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    bool any = false;
    // A browser that does not answer yields an empty list, so a true result does not show that it
    // is still running.
    for (const auto& t : devtools_targets()) any = any || pred(t);
    if (!any) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Json browser_call(const std::string& method, const Json& params) {
  HttpResponse r = http_get(devtools_base() + "/json/version", 3.0);
  // The address is read afresh for each call because it changes with every browser start. Failures
  // here reach the caller as exceptions, unlike in devtools_targets().
  std::string ws = Json::parse(r.body).at("webSocketDebuggerUrl").get<std::string>();
  auto conn = CdpConnection::open(ws, CDP_WS_ORIGIN, 5.0);
  return conn->request(1, method, params, std::nullopt, 10.0);
}

Json target_call(const Json& target, const std::string& method, const Json& params) {
  auto conn = CdpConnection::open(target.at("webSocketDebuggerUrl").get<std::string>(), CDP_WS_ORIGIN, 5.0);
  return conn->request(1, method, params, std::nullopt, 10.0);
}

Json target_eval(const Json& target, const std::string& expr) {
  Json reply = target_call(target, "Runtime.evaluate",
                           Json{{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}});
  // A protocol failure arrives as "error", while a script that throws or a rejected promise
  // arrives as "exceptionDetails" inside a normal result.
  if (reply.contains("error") || reply["result"].contains("exceptionDetails"))
    throw std::runtime_error("evaluation failed: " + to_json_text(reply));
  // For 1+1 the reply holds {"result":{"result":{"type":"number","value":2}}}, giving 2; undefined
  // has no "value" and becomes null.
  return reply["result"]["result"].value("value", Json());
}

std::string open_tab(const std::string& url) {
  Json reply = browser_call("Target.createTarget", Json{{"url", url}});
  if (!reply.contains("result"))
    throw std::runtime_error("Target.createTarget failed: " + to_json_text(reply));
  return reply["result"].at("targetId").get<std::string>();
}

void close_tab(const std::string& target_id) {
  // The reply is not examined; use wait_until_no_target() to see that the tab has left the list.
  browser_call("Target.closeTarget", Json{{"targetId", target_id}});
}

}  // namespace quorvane::test
