// Real headless Chromium for tests: a launcher that owns the browser for its lifetime,
// a "brave_path" wrapper script for tests of the operator's own launch, and small
// DevTools helpers (target list, browser-level calls, tabs).
//
// Every test process that uses these must hold Port9222Lock for its whole life.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "plain_text.h"
#include "test_util.h"

namespace quorvane::test {

// The browser the tests drive: $QUORVANE_TEST_BROWSER when set, else Debian's Chromium, else
// (a Mac) Google Chrome or Chromium in /Applications; Debian's path when none is there.
std::string find_test_browser();
inline const std::string CHROMIUM_BINARY = find_test_browser();

// The switches every test browser runs with (port 9222, our WebSocket origin, *.test
// names resolved to 127.0.0.1), without the page address.
std::vector<std::string> headless_chromium_flags(const std::string& user_data_dir);

// Ends, by PID, every process whose command line mentions `marker` (a unique temporary
// path given to the browser), and the process group `pgid` when it is > 0. Waits up to
// `seconds` for them to be gone and for port 9222 to stop answering.
void kill_browser_processes(const std::string& marker, pid_t pgid, double seconds = 10.0);

// Headless Chromium started in its own process group with a fresh profile and
// XDG_CONFIG_HOME; the constructor waits for /json/version, the destructor kills the whole
// group (and the crash handlers, which leave the group) and waits for them.
class HeadlessChromium {
 public:
  explicit HeadlessChromium(const std::string& url = "about:blank",
                            const std::vector<std::string>& extra_flags = {}, double ready_seconds = 30.0);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  pid_t pid() const { return pid_; }
  // What the browser wrote to standard output and standard error so far.
  std::string log() const;
  // Kills the browser now; idempotent.
  void stop();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

// A shell script to pass as `brave_path`: records its PID and its arguments, then execs
// headless Chromium with the test switches followed by "$@". The destructor ends whatever
// browser it started.
class ChromiumWrapper {
 public:
  ChromiumWrapper();
  ~ChromiumWrapper();
  ChromiumWrapper(const ChromiumWrapper&) = delete;
  ChromiumWrapper& operator=(const ChromiumWrapper&) = delete;

  const std::string& path() const { return path_; }
  // PID of the browser the script became, 0 while it has not been run.
  pid_t launched_pid() const;
  // The arguments it was run with, in order (empty while it has not been run).
  std::vector<std::string> launched_args() const;
  void stop();

 private:
  TempDir dir_;
  std::string path_;
};

// GET http://127.0.0.1:9222/json, parsed; an empty array on any failure.
Json devtools_targets();
// Polls the target list until `pred` holds for one target and returns that target, or null
// after `seconds`.
Json wait_for_target(const std::function<bool(const Json&)>& pred, double seconds = 15.0);
// A target whose "url" contains `needle` (and whose "type" is `type`, when given).
Json wait_for_target_url(const std::string& needle, double seconds = 15.0, const std::string& type = "");
// Waits until no target satisfies `pred`.
bool wait_until_no_target(const std::function<bool(const Json&)>& pred, double seconds = 15.0);

// One DevTools request on the browser-wide endpoint (from /json/version), on a connection
// of its own; returns the whole reply.
Json browser_call(const std::string& method, const Json& params = Json::object());
// One DevTools request on the target's own endpoint; returns the whole reply.
Json target_call(const Json& target, const std::string& method, const Json& params = Json::object());
// Evaluates `expr` in the target and returns the value (returnByValue, awaitPromise).
Json target_eval(const Json& target, const std::string& expr);

// Opens a new tab at `url`; returns its target id.
std::string open_tab(const std::string& url);
void close_tab(const std::string& target_id);

}  // namespace quorvane::test
