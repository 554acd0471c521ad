/*
 * Builds a private directory tree for one operator run, starts the browser and the operator as
 * child processes, and lets a test watch and end them. The constructor writes the files first,
 * then opens the browser if the test wants it already running, and spawns the operator last.
 * Standard output ends up in one file, either directly or through a pipe that a reader thread
 * copies, and the output queries read that file afresh. The exit status is collected once by
 * running() and kept in status_, on which the waiting and killing methods rely.
 */
#include "operator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "chromium.h"
#include "http_client.h"
#include "test_paths.h"

extern char** environ;

namespace quorvane::test {
namespace fs = std::filesystem;

Json houses_table(const std::string& house_url, const Json& extra) {
  Json houses{{"VOREDA", {{"url", house_url}, {"wrapper_url_match", "/house/"}}},
              {"7K", {{"url", house_url}, {"wrapper_url_match", "/house/"}}}};
  // update() overwrites members of the same name, so a "url" in extra replaces house_url in both
  // entries.
  for (auto& [code, house] : houses.items()) house.update(extra);
  return houses;
}

OperatorProcess::OperatorProcess(Options opts) {
  if (opts.program.empty()) {
    fs::create_directories(dir_.file("bin"));
    // The operator is copied rather than run in place so that the houses.json written next to it
    // belongs to this run alone.
    fs::copy_file(std::string(QUORVANE_BIN_DIR) + "/quorvane-operator", dir_.file("bin/quorvane-operator"));
    write_file(dir_.file("bin/houses.json"), houses_table(opts.house_url, opts.house_extra).dump(2));
  }

  home_ = dir_.file("home");
  fs::create_directories(home_ + "/.quorvane-operator-voreda");
  fs::create_directories(dir_.file("xdg"));
  const std::string profile = opts.browser_profile.empty() ? dir_.file("profile") : opts.browser_profile;
  fs::create_directories(profile);

  // Without start_browser nothing is written at this path, and the config then names a missing
  // file.
  std::string brave = dir_.file("brave");
  if (opts.start_browser) {
    std::ostringstream w;
    // exec keeps the process id, so the shell's $$ saved here is also the browser's id, which
    // kill_browser() reads later.
    w << "#!/bin/sh\n"
      << "echo $$ > '" << dir_.file("browser.pid") << "'\n"
      << "export XDG_CONFIG_HOME='" << dir_.file("xdg") << "'\n"
      << "exec '" << CHROMIUM_BINARY
      << "' --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      << " --disable-background-networking --disable-component-update --disable-sync"
      << " --user-data-dir='" << profile << "' --host-resolver-rules='MAP *.test 127.0.0.1'";
    for (const auto& a : opts.extra_browser_args) w << " '" << a << "'";
    // "$@" passes on whatever arguments the launcher gives, such as the debugging port, after the
    // fixed ones.
    w << " \"$@\" >/dev/null 2>&1\n";
    write_file(brave, w.str());
    ::chmod(brave.c_str(), 0755);
  }
  Json cfg{{"api_key", opts.api_key}, {"cloud_url", opts.cloud_url}, {"brave_path", brave}};
  // Applied after the defaults, so config_extra can replace api_key, cloud_url or brave_path as
  // well as add members.
  cfg.update(opts.config_extra);
  write_file(home_ + "/.quorvane-operator-voreda/config.json", cfg.dump(2));
  if (!opts.user_houses.is_null())
    write_file(home_ + "/.quorvane-operator-voreda/houses.json", opts.user_houses.dump(2));
  if (!opts.journal_file.empty())
    fs::copy_file(opts.journal_file, home_ + "/.quorvane-operator-voreda/journal.sqlite3");

  if (opts.start_browser && !opts.operator_opens_browser) launch_browser(brave, opts.house_url);

  out_path_ = dir_.file("operator.out");
  exe_ = opts.program.empty() ? dir_.file("bin/quorvane-operator") : opts.program;
  args_ = opts.args;
  stdin_path_ = opts.stdin_text.empty() ? "/dev/null" : dir_.file("operator.in");
  if (!opts.stdin_text.empty()) write_file(stdin_path_, opts.stdin_text);
  piped_ = opts.piped_output;
  spawn(false);
}

// Starts the process from the stored paths and arguments, so a restart repeats the first start.
// With again set, the output and error files are appended to instead of emptied.
void OperatorProcess::spawn(bool again) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path_.c_str(), O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (piped_) {
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action below gives it a copy of
    // the write end as descriptor 1, without that flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make the output pipe");
    // Creates the file empty, since read_pipe() only appends to it.
    write_file(out_path_, "");
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(),
                                     O_WRONLY | O_CREAT | (again ? O_APPEND : O_TRUNC), 0644);
  }
  posix_spawn_file_actions_addopen(&fa, 2, dir_.file("operator.err").c_str(),
                                   O_WRONLY | O_CREAT | (again ? O_APPEND : O_TRUNC), 0644);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    // The inherited HOME is left out because a lookup would find it before the private one added
    // at the end.
    if (std::string(*e).rfind("HOME=", 0) == 0) continue;
    env_store.emplace_back(*e);
  }
  env_store.push_back("HOME=" + home_);
  std::vector<char*> envp;
  // The pointers are taken only once env_store is complete: growing the vector could move its
  // strings and leave them dangling.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = exe_;
  std::vector<std::string> args = args_;
  std::vector<char*> argv = {exe.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // -3 means that no exit has been collected yet; running() needs it to poll the new process after
  // a restart.
  status_ = -3;
  const int spawned = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up its write end, or the reader would never see end of file when the operator
  // exits.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (spawned != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start the operator");
  }
  if (piped_) {
    pipe_fd_ = pipe_fds[0];
    reader_ = std::thread([this] { read_pipe(); });
  }
}

void OperatorProcess::kill_now() {
  if (running()) ::kill(pid_, SIGKILL);
  // Waiting also reaps the process, so start_again() finds it no longer running.
  wait_exit(10);
}

void OperatorProcess::start_again() {
  if (piped_) throw std::logic_error("start_again is for an operator whose output goes to a file");
  if (running()) throw std::logic_error("start_again: the operator is still running");
  spawn(true);
}

OperatorProcess::~OperatorProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait_exit(5);
  }
  // The reader leaves its loop on quit_ even while stalled. It is joined before the descriptor it
  // polls is closed, and the browser goes last.
  quit_ = true;
  if (reader_.joinable()) reader_.join();
  if (pipe_fd_ >= 0) ::close(pipe_fd_);
  kill_browser();
}

// Copies the pipe into the output file, leaving out the filler bytes of a stall.
void OperatorProcess::read_pipe() {
  char buf[4096];
  while (!quit_) {
    if (stalled_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // Held from the poll to the append, so whoever gets the lock knows that no read is half done.
    std::lock_guard<std::mutex> lk(read_mu_);
    pollfd p{pipe_fd_, POLLIN, 0};
    // stalled_ is tested again because it may have been set while this thread waited for the lock.
    // The 50 ms limit on poll lets the loop notice quit_ when the operator is silent.
    if (stalled_ || ::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(pipe_fd_, buf, sizeof buf);
    if (n <= 0) break;
    std::string text;
    // Drops every zero byte, since those are what stall_output() fills the pipe with.
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] != '\0') text += buf[i];
    std::ofstream(out_path_, std::ios::app | std::ios::binary) << text;
  }
}

void OperatorProcess::stall_output() {
  if (pipe_fd_ < 0) throw std::logic_error("stall_output needs piped_output");
  // Set before taking the lock: once the lock is granted, the reader sees the flag and cannot
  // drain the pipe again. Opening the pipe anew through /proc gives a separate file description,
  // so O_NONBLOCK does not affect the operator's own end.
  stalled_ = true;
  std::lock_guard<std::mutex> lk(read_mu_);  // the reader's last read is done
  // A second writer on the same pipe, never blocking, fills what room is left.
  const int w =
      ::open(("/proc/self/fd/" + std::to_string(pipe_fd_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (w < 0) throw std::runtime_error("cannot open the output pipe for writing");
  const std::string zeros(4096, '\0');
  for (;;) {
    // A write of 4096 bytes to a Linux pipe is atomic: it goes in whole or fails with EAGAIN,
    // which leads to the single-byte writes.
    const ssize_t n = ::write(w, zeros.data(), zeros.size());
    if (n > 0) continue;
    if (n < 0 && errno == EAGAIN) {
      // Room for less than a page may be left: fill it byte by byte.
      if (::write(w, zeros.data(), 1) == 1) continue;
    }
    break;
  }
  ::close(w);
}

void OperatorProcess::resume_output() { stalled_ = false; }

// Opens the house the way a user would before the operator starts: the browser with remote
// debugging and the game frame loaded, so the operator finds it running.
void OperatorProcess::launch_browser(const std::string& wrapper, const std::string& house_url) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::string a1 = "--remote-debugging-port=9222", a2 = "--remote-allow-origins=http://quorvane-operator";
    ::execl(wrapper.c_str(), wrapper.c_str(), a1.c_str(), a2.c_str(), house_url.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) throw std::runtime_error("cannot start the browser");
  // The child calls setsid(), so this id also names its process group, and kill_browser() can
  // signal the group by negating it.
  browser_pid_ = pid;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    try {
      // Until the browser listens on 9222 the request fails and is tried again; success needs the
      // game frame in the target list, not just an open port.
      HttpResponse r = http_get("http://127.0.0.1:9222/json", 2);
      if (r.body.find("spribegaming") != std::string::npos) return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  throw std::runtime_error("the game frame did not appear in the browser");
}

void OperatorProcess::kill_browser() {
  if (browser_pid_ > 0) {
    ::kill(-browser_pid_, SIGKILL);
    ::waitpid(browser_pid_, nullptr, 0);
    browser_pid_ = -1;
  }
  // The wrapper writes this file whoever launches it, so a browser opened by the operator is found
  // too. That one is not a child of this process and cannot be waited for.
  std::string pid_text = read_file(dir_.file("browser.pid"));
  if (pid_text.empty()) return;
  pid_t bp = static_cast<pid_t>(std::stol(pid_text));
  // The operator starts the browser in a session of its own: end the whole group.
  if (::kill(-bp, SIGKILL) != 0) ::kill(bp, SIGKILL);
  // Signal 0 only asks whether the process exists; the wait is at most 50 x 20 ms = 1 s.
  for (int i = 0; i < 50 && ::kill(bp, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Polls without blocking and reaps the process when it has ended, storing the exit status, or -1
// after a signal. waitpid can report an exit just once, so later calls answer from status_.
bool OperatorProcess::running() {
  if (pid_ <= 0 || status_ != -3) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return false;
  }
  return true;
}

// After the exit has been collected, further calls return the same status at once. A time-out
// leaves the process running.
int OperatorProcess::wait_exit(double timeout_s) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (running()) {
    if (std::chrono::steady_clock::now() > end) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

int OperatorProcess::interrupt_and_wait(double timeout_s) {
  if (running()) ::kill(pid_, SIGINT);
  return wait_exit(timeout_s);
}

std::string OperatorProcess::output() const { return read_file(out_path_); }

// An unfinished last line counts as a line too.
std::vector<std::string> OperatorProcess::lines() const {
  std::vector<std::string> out;
  std::istringstream is(output());
  std::string l;
  while (std::getline(is, l)) out.push_back(l);
  return out;
}

bool OperatorProcess::wait_for_output(const std::string& needle, double timeout_s) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // Looks at least once, even with a time-out of zero, and searches the whole output, so text
  // printed before the call also matches.
  do {
    if (output().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

size_t OperatorProcess::count(const std::string& needle) const {
  std::string o = output();
  size_t n = 0;
  // Continues after the end of each match, so matches do not overlap: "aa" is counted twice in
  // "aaaa".
  for (size_t p = o.find(needle); p != std::string::npos; p = o.find(needle, p + needle.size())) ++n;
  return n;
}

// Starts and configures the simulator before the operator, which needs its addresses and should
// find the game settings in place from its first round.
void start_simulated_run(const SimulatedRun& setup, std::unique_ptr<SimProcess>& sim,
                         std::unique_ptr<OperatorProcess>& op) {
  SimProcess::Options so;
  so.fast = true;
  so.seed = setup.seed;
  so.tenants_json = setup.tenants_json;
  so.crashes_file = setup.crashes_file;
  sim = std::make_unique<SimProcess>(so);
  // The operator places within tens of milliseconds of a crash (the test tenant's jitter is
  // 50-150 ms): a betting phase of 1.2 s after the 0.5 s pause only brings the rounds sooner.
  Json game = Json{{"growth", 0.0006}, {"betting_ms", 1200}};
  // Members of game_config replace the defaults one by one: {"betting_ms": 3000} changes the
  // betting phase and leaves growth at 0.0006.
  for (auto it = setup.game_config.begin(); it != setup.game_config.end(); ++it) game[it.key()] = it.value();
  sim->post("/control/game/config", game);
  // A start balance of its own: the ledger starts from it.
  if (setup.game_config.contains("start_balance")) sim->post("/control/game/reset_ledger");
  if (!setup.page_switches.is_null()) sim->post("/control/game/page", setup.page_switches);
  OperatorProcess::Options oo;
  oo.cloud_url = sim->cloud_url();
  oo.api_key = SimProcess::default_api_key();
  oo.house_url = sim->house_url("VOREDA") + setup.house_query;
  oo.house_extra = setup.house_extra;
  oo.operator_opens_browser = setup.operator_opens_browser;
  oo.args = setup.operator_args;
  oo.journal_file = setup.journal_file;
  oo.config_extra = setup.config_extra;
  oo.piped_output = setup.piped_output;
  op = std::make_unique<OperatorProcess>(oo);
  // op is already set when this throws, so the caller's pointer still owns the operator and ends
  // it on destruction.
  if (!op->wait_for_output("operator rodando.", 60))
    throw std::runtime_error("the operator did not start:\n" + op->output());
}

}  // namespace quorvane::test
