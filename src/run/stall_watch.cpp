/*
 * Turns pairs of clock readings into stall reports: under a mutex, each reading is compared with
 * the one before it and then replaces it as the baseline. A wake note raises a flag that the next
 * check consumes.
 */
#include "stall_watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "console_log.h"

namespace quorvane {

std::optional<double> StallWatch::check(double steady_now, double wall_now) {
  std::lock_guard<std::mutex> lk(mu_);
  const double offset = wall_now - steady_now;
  std::optional<double> stall;
  if (last_steady_) {
    const double late = steady_now - *last_steady_;
    const double drift = std::fabs(offset - offset_);
    // Readings (100, 1000) then (100.5, 1060) give late 0.5 and drift |959.5 - 900| = 59.5, so
    // 59.5 is returned. After a wake note the result can be below STALL_AFTER.
    if (late > STALL_AFTER || drift > STALL_AFTER || woke_) stall = std::max(late, drift);
  }
  woke_ = false;
  last_steady_ = steady_now;
  offset_ = offset;
  if (stall) stalls_.fetch_add(1);
  return stall;
}

void StallWatch::note_wake() {
  std::lock_guard<std::mutex> lk(mu_);
  woke_ = true;
}

bool StallWatch::check_now() {
  using namespace std::chrono;
  const double steady = duration<double>(steady_clock::now().time_since_epoch()).count();
  const double wall = duration<double>(system_clock::now().time_since_epoch()).count();
  const auto stall = check(steady, wall);
  if (!stall) return false;
  console_print("[stall] operador parado por ~" +
                std::to_string(static_cast<long long>(std::lround(*stall))) +
                "s (processo suspenso ou sistema dormiu) → reabrindo stream e DevTools");
  return true;
}

}  // namespace quorvane
