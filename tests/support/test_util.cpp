#include "test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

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
  std::filesystem::remove_all(path_, ec);
}

ConsoleCapture::ConsoleCapture(bool echo) : echo_(echo) {
  prev_ = set_console_sink([this](const std::string& line) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      lines_.push_back(line);
    }
    if (echo_) stdout_sink(line);
  });
}

ConsoleCapture::~ConsoleCapture() { set_console_sink(prev_); }

// Every reading first waits for the lines already printed to reach the capture.
std::vector<std::string> ConsoleCapture::lines() const {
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
  return contains(needle);
}

void ConsoleCapture::clear() {
  console_flush();
  std::lock_guard<std::mutex> lk(mu_);
  lines_.clear();
}

Port9222Lock::Port9222Lock() {
  fd_ = ::open("/tmp/quorvane-cdp-9222.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open the port 9222 lock file");
  while (::flock(fd_, LOCK_EX) != 0) {
  }
}

Port9222Lock::~Port9222Lock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

}  // namespace quorvane::test
