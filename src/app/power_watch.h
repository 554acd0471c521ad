// What the operating system does to a program left running for hours: it throttles one
// whose windows are not visible (macOS App Nap: 100 ms timers fire every few seconds), and
// it sleeps, leaving every connection dead behind a wall clock that jumped.
#pragma once

#include <functional>
#include <memory>

namespace quorvane {

class PowerWatch {
 public:
  // While alive: on macOS, holds a user-initiated, latency-critical activity (no App Nap;
  // idle system sleep still allowed) and calls `on_wake` on a thread of its own each time
  // the system wakes from sleep. Elsewhere it does nothing: the stall watch's clock checks
  // notice a sleep there.
  explicit PowerWatch(std::function<void()> on_wake);
  ~PowerWatch();
  PowerWatch(const PowerWatch&) = delete;
  PowerWatch& operator=(const PowerWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
