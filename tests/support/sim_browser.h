// The simulated house in a real headless Chromium: the simulator, a browser showing its house
// page, the game frame's DevTools target, and a DevTools connection of the test's own to that
// frame for looking at (and switching) the page while the code under test has its own.
//
// The process must hold Port9222Lock.
#pragma once

#include <memory>
#include <string>

#include "cdp_connection.h"
#include "chromium.h"
#include "plain_text.h"
#include "sim_process.h"

namespace quorvane::test {

// Calls off the bet clicks still waiting for their delay and stops the watchers, removing
// their globals: what an earlier test's page actions left behind.
extern const char* const CLEAR_PAGE_ACTIONS;

class SimBrowser {
 public:
  explicit SimBrowser(SimProcess::Options opts);
  ~SimBrowser();

  SimProcess& sim() { return *sim_; }
  const Json& frame() const { return frame_; }

  // Evaluates `expr` in the game frame (main world, promises awaited) and returns its value;
  // throws when the evaluation fails.
  Json eval(const std::string& expr);
  // Polls `expr` in the game frame until it is true.
  bool wait_true(const std::string& expr, double seconds = 10.0);
  // Page switch (see tools/sim/README.md), then waits until `ready` holds in the page.
  void page(const Json& switches, const std::string& ready);

  // A clean game before each test: page switches off and the page rebuilt (forms back to
  // 1.00 and 2.00, manual mode), empty ledger, betting phase, no watcher running, the
  // watchers' globals gone and the page clock and random source restored.
  void reset();

 private:
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<HeadlessChromium> chromium_;
  Json frame_;
  std::unique_ptr<CdpConnection> conn_;
  long long next_id_ = 1;
};

}  // namespace quorvane::test
