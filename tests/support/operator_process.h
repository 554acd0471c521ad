// The terminal operator as a real child process: its own copy of the executable beside a
// houses table that points at the simulated house, a private HOME with config.json, and a
// Chromium wrapper standing in for Brave (the operator launches it itself).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plain_text.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {

// The houses table the tests give the operator: VOREDA and 7K both at `house_url`, the game
// found in a frame of a "/house/" page, with the `extra` members.
Json houses_table(const std::string& house_url, const Json& extra = Json::object());

class OperatorProcess {
 public:
  struct Options {
    std::string cloud_url;
    std::string api_key;
    std::string house_url;                // the VOREDA entry's "url"
    bool start_browser = true;            // false: brave_path points at a missing file
    bool operator_opens_browser = false;  // true: the browser is left for the operator to launch
    std::vector<std::string> extra_browser_args;
    Json house_extra = Json::object();   // more members for both houses.json entries
    Json config_extra = Json::object();  // more members for config.json
    std::string browser_profile;         // the browser's profile folder (empty: one of its own)
    std::string stdin_text;              // the operator's standard input (empty: none)
    // An installed operator to run where it lies, with the houses table it finds itself
    // (empty: a copy of the build's operator beside a houses.json made from the fields above).
    std::string program;
    std::vector<std::string> args;  // the operator's command-line arguments
    std::string journal_file;       // a journal the operator finds beside its config.json
    Json user_houses;               // a houses.json the operator finds beside its config.json (null: none)
    // Standard output goes into a pipe that a thread of the test reads (and can stop
    // reading: stall_output) instead of straight into a file.
    bool piped_output = false;
  };
  explicit OperatorProcess(Options opts);
  ~OperatorProcess();  // ends the operator and the browser it launched

  // Sends SIGINT and waits for the exit; returns the exit status (-1 if killed by a signal).
  int interrupt_and_wait(double timeout_s = 10);
  // Waits for the process to end by itself; returns its exit status, or -2 on time-out.
  int wait_exit(double timeout_s);
  bool running();
  // SIGKILL to the operator alone, as when the process is killed or the machine goes down: the
  // browser and the files stay. Waits for its end.
  void kill_now();
  // Starts the operator again on the same HOME (config, journal) and browser, with the same
  // arguments; its output goes on in the same file. Not with piped_output.
  void start_again();

  std::string output() const;  // everything written to standard output so far
  std::vector<std::string> lines() const;
  bool wait_for_output(const std::string& needle, double timeout_s) const;
  size_t count(const std::string& needle) const;

  const std::string& home() const { return home_; }
  pid_t pid() const { return pid_; }

  // With piped_output: the test stops reading the operator's output and fills the pipe, so
  // the operator's next write to standard output blocks; resume_output reads on.
  void stall_output();
  void resume_output();

 private:
  void read_pipe();
  void spawn(bool again);
  void launch_browser(const std::string& wrapper, const std::string& house_url);
  void kill_browser();
  TempDir dir_;
  std::string home_;
  std::string out_path_;
  pid_t pid_ = -1;
  pid_t browser_pid_ = -1;
  int status_ = -3;
  int pipe_fd_ = -1;  // the pipe's read end, with piped_output
  std::string exe_, stdin_path_;
  std::vector<std::string> args_;
  bool piped_ = false;
  std::thread reader_;
  std::atomic<bool> stalled_{false}, quit_{false};
  std::mutex read_mu_;
};

// A live run on the simulator: the simulator on its fast clock with quicker flights (growth
// 0.0006) and a short betting phase (1.2 s), and the operator on its cloud and the VOREDA house
// page. Throws, with the operator's output, when the operator has not said "operator rodando."
// within 60 s.
struct SimulatedRun {
  int seed = 11;
  std::string tenants_json;           // empty: the simulator's default tenant
  Json game_config = Json::object();  // more game settings, applied before the operator starts
                                      // (a "start_balance" also restarts the ledger from it)
  Json house_extra = Json::object();  // more members for the houses.json entries
  Json page_switches;                 // game page switches set before the operator starts (null: none)
  std::string crashes_file;           // recorded crash points for the simulator, in order
  std::string house_query;            // appended to the house page's address ("?game_after_ms=…")
  bool operator_opens_browser = false;
  std::vector<std::string> operator_args;  // the operator's command-line arguments
  std::string journal_file;                // a journal the operator finds beside its config.json
  Json config_extra = Json::object();      // more members for config.json
  bool piped_output = false;
};
void start_simulated_run(const SimulatedRun& setup, std::unique_ptr<SimProcess>& sim,
                         std::unique_ptr<OperatorProcess>& op);

}  // namespace quorvane::test
