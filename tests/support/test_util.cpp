/*
 * Gives tests isolated resources and simple ways to run and inspect things. Temporary directories,
 * the console sink and the port lock are held by objects that release them on destruction, so
 * scope decides how long each lasts. Console lines arrive through a sink into a list guarded by a
 * mutex, and readers flush before they look. Running a program builds on a temporary directory and
 * the file reader, and unpacking an archive builds on running a program.
 */
#include "test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvane::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvane-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which matters in a destructor.
  std::filesystem::remove_all(path_, ec);
}

ConsoleCapture::ConsoleCapture(bool echo) : echo_(echo) {
  // The sink being replaced is kept for the destructor, so captures can nest if they are destroyed
  // in reverse order. The lambda holds this, so the object must stay in place while it is
  // installed.
  prev_ = set_console_sink([this](const std::string& line) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      lines_.push_back(line);
    }
    // Echoing happens after the lock is released, so slow output does not hold up a reader.
    if (echo_) stdout_sink(line);
  });
}

ConsoleCapture::~ConsoleCapture() { set_console_sink(prev_); }

// Every reading first waits for the lines already printed to reach the capture.
std::vector<std::string> ConsoleCapture::lines() const {
  // The flush must come before the lock: delivering a line takes the same mutex, so waiting for
  // delivery while holding it could deadlock.
  console_flush();
  std::lock_guard<std::mutex> lk(mu_);
  return lines_;
}

std::string ConsoleCapture::text() const {
  console_flush();
  std::lock_guard<std::mutex> lk(mu_);
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += "\n";
    out += lines_[i];
  }
  return out;
}

bool ConsoleCapture::has_line(const std::string& line) const {
  // lines() returns a copy, so the comparison runs without the lock.
  for (const auto& l : lines())
    if (l == line) return true;
  return false;
}

bool ConsoleCapture::has_line_starting(const std::string& prefix) const {
  for (const auto& l : lines())
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

bool ConsoleCapture::contains(const std::string& needle) const {
  console_flush();
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& l : lines_)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

bool ConsoleCapture::wait_for(const std::string& needle, double seconds) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (contains(needle)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look catches a line that arrived during the final sleep, and gives a zero wait one
  // check.
  return contains(needle);
}

void ConsoleCapture::clear() {
  // Without this flush, lines printed before the call could still arrive after the list is
  // emptied.
  console_flush();
  std::lock_guard<std::mutex> lk(mu_);
  lines_.clear();
}

Port9222Lock::Port9222Lock() {
  // Run by the launcher own_network, the test has a loopback, and so a port 9222, of its own.
  if (const char* own = std::getenv("QUORVANE_OWN_NETWORK"); own && std::string(own) == "1") return;
  // The lock belongs to the open file, which an inherited descriptor would share. Close-on-exec
  // keeps a program started by the test from holding the lock on if the test dies.
  fd_ = ::open("/tmp/quorvane-cdp-9222.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open the port 9222 lock file");
  // flock blocks until the lock is free, but a signal can interrupt it, so the call is repeated.
  while (::flock(fd_, LOCK_EX) != 0) {
  }
}

Port9222Lock::~Port9222Lock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

// Output goes to files, not pipes, so a program can fill both streams without blocking on a
// reader. The files are read before io removes them on return.
ProgramRun run_program(const std::vector<std::string>& argv) {
  TempDir io;
  const std::string out_path = io.file("out"), err_path = io.file("err");
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ProgramRun r;
  // A failed fork returns the defaults: status -1 and no output.
  if (pid < 0) return r;
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A status of 127 can also mean that exec itself failed, as the child exits with it then.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system to pick a free port, and getsockname then tells which. Closing the
  // socket gives up the port, so callers should bind it soon.
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

std::map<std::string, std::string> tar_gz_files(const std::string& archive) {
  std::map<std::string, std::string> files;
  const ProgramRun list = run_program({"/usr/bin/tar", "-tzf", archive});
  if (list.status != 0) return files;
  TempDir out;
  // The map is filled only after both tar runs succeed, so a failed extraction returns it empty,
  // not half full.
  if (run_program({"/usr/bin/tar", "-xzf", archive, "-C", out.path()}).status != 0) return files;
  std::istringstream names(list.out);
  for (std::string name; std::getline(names, name);)
    files[name] = name.empty() || name.back() == '/' ? "" : read_file(out.file(name));
  return files;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file and an empty one look the same to the caller.
  if (!f) return "";
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

void exec_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must be closed as well.
    sqlite3_close(db);
    throw std::runtime_error("exec_sql: cannot open " + path);
  }
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied before SQLite's buffer is freed, and err stays null on success. A script
  // of several statements stops at the first failure, and earlier ones outside a transaction stay
  // applied.
  const std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("exec_sql: " + msg);
}

}  // namespace quorvane::test
