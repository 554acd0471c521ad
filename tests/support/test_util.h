// Small helpers shared by the tests: temporary directories, captured console output, the
// cross-process lock on the DevTools port, free ports.
#pragma once

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console_log.h"

namespace quorvane::test {

// A fresh directory under $TMPDIR, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points HOME at a fresh directory while alive, and back where it was after.
class FreshHome {
 public:
  FreshHome() {
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", dir_.path().c_str(), 1);
  }
  ~FreshHome() {
    if (old_)
      setenv("HOME", old_->c_str(), 1);
    else
      unsetenv("HOME");
  }
  FreshHome(const FreshHome&) = delete;
  FreshHome& operator=(const FreshHome&) = delete;
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

// Captures every console line while alive (and still forwards nothing to stdout unless
// `echo` is true). Thread-safe.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(bool echo = false);
  ~ConsoleCapture();
  std::vector<std::string> lines() const;
  std::string text() const;  // lines joined with "\n"
  bool contains(const std::string& needle) const;
  // A line equal to `line`; a line that starts with `prefix`.
  bool has_line(const std::string& line) const;
  bool has_line_starting(const std::string& prefix) const;
  // Waits up to `seconds` for a line containing `needle`.
  bool wait_for(const std::string& needle, double seconds) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  ConsoleSink prev_;
  bool echo_;
};

// Holds an exclusive lock on port 9222 across processes (flock on a file in /tmp), so
// that tests using the fixed DevTools port never overlap, even across build trees. A test
// started by the launcher own_network (QUORVANE_OWN_NETWORK=1) has a network namespace, and so
// a port 9222, of its own: there the lock takes nothing and waits for nothing.
class Port9222Lock {
 public:
  Port9222Lock();
  ~Port9222Lock();
  Port9222Lock(const Port9222Lock&) = delete;
  Port9222Lock& operator=(const Port9222Lock&) = delete;

 private:
  int fd_ = -1;
};

// A program run to its end: exit status (-1 when a signal ended it), standard output and
// standard error.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};
// Runs argv[0] (a path, no shell) with the arguments after it, standard input empty.
ProgramRun run_program(const std::vector<std::string>& argv);

// The files of a .tar.gz as `tar -tzf` lists them, each with its contents (extracted into a
// temporary folder); a folder's entry (ending in "/") has none. Empty when tar cannot read it.
std::map<std::string, std::string> tar_gz_files(const std::string& archive);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Reads a whole file; empty string when missing.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// Runs `sql` on the SQLite file at `path` (created when missing); throws std::runtime_error
// with SQLite's message on failure.
void exec_sql(const std::string& path, const std::string& sql);

}  // namespace quorvane::test
