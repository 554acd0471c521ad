/*
 * Starts the simulator with fork and exec, learns its port from its standard output and talks to
 * it over HTTP on the loopback address. The constructor writes the tenant file, launches the child
 * and reads the pipe until the ready line; after that a thread empties the pipe until the child
 * exits. The control calls open a client of their own each time and pass through one reply check,
 * and the waits are built on polling them. The destructor ends the child first, because the
 * thread's end depends on it.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "test_paths.h"

namespace quorvane::test {

namespace {

constexpr double READY_SECONDS = 10.0;

// Polls with WNOHANG so the wait can have a limit. Success also reaps the child, after which its
// pid may be reused and must not be signalled. An error from waitpid, such as no such child,
// counts as gone.
bool wait_exit(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Checks transport, then status, then body, as res has no response to look at after a transport
// failure. An empty body with a good status gives null Json, and a body that is not JSON makes the
// parser throw.
Json parse_reply(const httplib::Result& res, const std::string& what) {
  if (!res) throw std::runtime_error(what + ": " + httplib::to_string(res.error()));
  if (res->status < 200 || res->status > 299)
    throw std::runtime_error(what + ": HTTP " + std::to_string(res->status) + ": " + res->body);
  if (res->body.empty()) return Json();
  return Json::parse(res->body);
}

}  // namespace

std::string SimProcess::default_api_key() { return "qvo_test_0123456789abcdefghijklmnop"; }

Json SimProcess::default_tenants() {
  return Json{
      {"tenants",
       Json::array({Json{
           {"api_key", default_api_key()},
           {"auto_click_enabled", true},
           {"client_name", "Cliente Teste"},
           {"client_id", 42},
           {"state", Json{{"enabled", true},
                          {"paused_reason", nullptr},
                          {"strategy", "S1"},
                          {"unit_brl", 1.0},
                          {"house", "VOREDA"},
                          {"jitter_min_ms", 50},
                          {"jitter_max_ms", 150}}},
           {"strategies",
            Json::array({Json{
                {"code", "S1"},
                {"schedule",
                 Json::array(
                     {Json{{"b1_stake", 1}, {"b1_target", 1.5}, {"b2_stake", 1}, {"b2_target", 3.0}},
                      Json{{"b1_stake", 2}, {"b1_target", 1.5}, {"b2_stake", 2}, {"b2_target", 3.0}}})}}})},
           {"zgap", Json{{"color", "green"}, {"z", 1.2}}}}})}};
}

SimProcess::SimProcess() : SimProcess(Options()) {}

SimProcess::SimProcess(Options opts) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvane-sim-tenants-XXXXXX";
  // mkstemp overwrites the X characters in place, so it needs a writable buffer ending in a zero
  // byte. The final name is read back from that buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("SimProcess: cannot create the tenant file");
  tenants_path_ = name.data();
  const std::string text = opts.tenants_json.empty() ? to_json_text(default_tenants()) : opts.tenants_json;
  // A short write counts as a failure too, since a cut-off tenant file would not be valid for the
  // simulator.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) throw std::runtime_error("SimProcess: cannot write the tenant file");

  std::vector<std::string> args = {
      QUORVANE_BIN_DIR "/quorvane-sim", "--tenants", tenants_path_, "--port", "0", "--seed",
      std::to_string(opts.seed)};
  if (opts.fast) args.push_back("--fast");
  if (!opts.game) args.push_back("--no-game");
  if (!opts.crashes_file.empty()) {
    args.push_back("--crashes");
    args.push_back(opts.crashes_file);
  }
  // These pointers lead into the strings of args, so args must not change from here until exec.
  // Building the list before fork leaves the child with little more than system calls to do.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec removes both original ends in the simulator. The copy dup2 puts on standard
  // output does not inherit the flag, so that one survives.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("SimProcess: pipe failed");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("SimProcess: fork failed");
  if (pid_ == 0) {
    // Die with the test: a crashed test must not leave a simulator behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no death signal would come. A
    // changed parent pid reveals this, and the child exits by itself.
    if (getppid() != parent) _exit(127);
    dup2(pipe_fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While this process kept a write end open, read would never report end of file, and the join in
  // the destructor would hang.
  close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];

  // Read standard output up to the SIM_READY line.
  std::string seen;
  // The deadline is fixed once, so a simulator that keeps printing other text cannot stretch the
  // wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(READY_SECONDS);
  while (port_ == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time is worked
    // out again.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    // End of file here means the child closed its output before reporting a port, for example
    // after a failed exec.
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    // The newline is required because a read can split the number: "SIM_READY port=41" followed by
    // "235\n" must give 41235, not 41. The 15 below is the length of "SIM_READY port=".
    const auto at = seen.find("SIM_READY port=");
    if (at != std::string::npos && seen.find('\n', at) != std::string::npos)
      port_ = std::atoi(seen.c_str() + at + 15);
  }
  if (port_ == 0) {
    // The destructor does not run when a constructor throws, so the child, the pipe and the tenant
    // file are cleaned up here.
    kill(pid_, SIGKILL);
    wait_exit(pid_, 5.0);
    close(out_fd_);
    unlink(tenants_path_.c_str());
    throw std::runtime_error("SimProcess: quorvane-sim did not become ready; its output: " + seen);
  }
  // Keep the pipe drained so the simulator never blocks on a full pipe.
  drain_ = std::thread([fd = out_fd_] {
    char buf[4096];
    // Ends when read returns 0, once the simulator's end of the pipe is closed. The descriptor was
    // captured by value, so the thread touches no member.
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!wait_exit(pid_, 2.0)) {
      kill(pid_, SIGKILL);
      wait_exit(pid_, 5.0);
    }
  }
  // Joined after the child has ended, as that is what finishes the read loop, and before the
  // descriptor is closed, so the thread cannot read from a reused number.
  if (drain_.joinable()) drain_.join();
  if (out_fd_ >= 0) close(out_fd_);
  if (!tenants_path_.empty()) unlink(tenants_path_.c_str());
}

std::string SimProcess::cloud_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string SimProcess::house_url(const std::string& code) const { return cloud_url() + "/house/" + code; }

std::string SimProcess::game_url() const {
  return "http://aviator-next.spribegaming.test:" + std::to_string(port_) + "/game/";
}

Json SimProcess::get(const std::string& path) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  return parse_reply(c.Get(path.c_str()), "GET " + path);
}

Json SimProcess::post(const std::string& path, const Json& body) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  return parse_reply(c.Post(path.c_str(), to_json_text(body), "application/json"), "POST " + path);
}

// The condition is tested before the clock, so even 0 seconds gives one test, and a change during
// the last sleep is still seen. A slow condition can overrun the limit, as it is not interrupted.
bool SimProcess::wait_until(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Each poll is an HTTP call, so a failed request throws out of the wait instead of counting as
// "not yet".
bool SimProcess::wait_phase(const std::string& phase, double seconds) const {
  return wait_until([&] { return round()["phase"] == phase; }, seconds);
}

bool SimProcess::wait_streams(size_t n, double seconds) const {
  return wait_until([&] { return get("/control/stream")["open"].get<size_t>() >= n; }, seconds);
}

}  // namespace quorvane::test
