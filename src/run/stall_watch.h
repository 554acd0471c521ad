// Notices that the process or the machine stood still: a check that comes far later than
// the watch's own ticks allow by the steady clock (the process was stopped: SIGSTOP, a
// debugger, swapping), or the wall clock moving apart from the steady clock (the machine
// slept: the steady clock stops, the wall clock does not). What was read from sockets
// meanwhile is stale, and connections may be dead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvane {

// Longer than this without a tick, or a wall clock this far off the steady clock, is a stall.
inline constexpr double STALL_AFTER = 3.0;
// Between two ticks of the watch's thread.
inline constexpr double STALL_TICK = 0.5;

class StallWatch {
 public:
  // One reading of both clocks, in seconds. Returns how long the stall lasted when this
  // reading shows one (the first reading only sets the baseline). Thread-safe.
  std::optional<double> check(double steady_now, double wall_now);
  // The same with the machine's clocks; prints the stall's line when there is one.
  bool check_now();
  // The system says it has just woken from sleep: the next check reports a stall.
  void note_wake();
  // Stalls noticed so far.
  uint64_t stalls() const { return stalls_.load(); }

 private:
  std::mutex mu_;
  std::optional<double> last_steady_;
  double offset_ = 0.0;  // wall minus steady at the last reading
  bool woke_ = false;
  std::atomic<uint64_t> stalls_{0};
};

}  // namespace quorvane
