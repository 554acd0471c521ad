// The simulator (tools/sim, quorvane-sim) as a child process of a test, with a small client
// for its control API. See tools/sim/README.md for every endpoint.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "plain_text.h"

namespace quorvane::test {

class SimProcess {
 public:
  struct Options {
    std::string tenants_json;  // empty: default_tenants()
    bool fast = true;
    unsigned seed = 1;
    bool game = true;          // false: --no-game, the round clock stays stopped
    std::string crashes_file;  // non-empty: --crashes, recorded crash points played first
  };

  // Starts <bin>/quorvane-sim --port 0 and waits up to 10 s for SIM_READY; throws
  // std::runtime_error when it does not come. The simulator is killed by the system if this
  // thread ends without destroying the object (so create it on the test's own thread).
  explicit SimProcess(Options opts);
  SimProcess();  // default Options
  // SIGTERM, then SIGKILL after 2 s; waits for the process.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string cloud_url() const;                                    // "http://127.0.0.1:<P>"
  std::string house_url(const std::string& code = "VOREDA") const;  // ".../house/VOREDA"
  std::string game_url() const;  // "http://aviator-next.spribegaming.test:<P>/game/"

  // Control calls (path like "/control/state?api_key=..."); throw std::runtime_error on a
  // transport failure or a status outside 200..299, with the status and body in the text.
  Json get(const std::string& path) const;
  Json post(const std::string& path, const Json& body = Json::object()) const;

  // Conveniences over the control API.
  Json round() const { return get("/control/game/round"); }
  Json ledger() const { return get("/control/game/ledger"); }
  Json page(const Json& switches) const { return post("/control/game/page", switches); }
  // Polls `done` every 20 ms until it returns true or `seconds` pass; returns its last answer.
  static bool wait_until(const std::function<bool()>& done, double seconds);
  // Waits until the game is in `phase` ("betting", "flight", "crashed").
  bool wait_phase(const std::string& phase, double seconds) const;
  // Waits until `n` cloud streams are open.
  bool wait_streams(size_t n, double seconds) const;

  static std::string default_api_key();  // "qvo_test_0123456789abcdefghijklmnop"
  // One tenant: strategy "S1" (2 rows), unit 1.0, house "VOREDA", enabled, jitter 50..150 ms,
  // z-gap green, client "Cliente Teste"/42.
  static Json default_tenants();

 private:
  std::string tenants_path_;
  pid_t pid_ = -1;
  int port_ = 0;
  int out_fd_ = -1;
  std::thread drain_;
};

}  // namespace quorvane::test
