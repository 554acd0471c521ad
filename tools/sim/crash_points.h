// Crash points of the simulated game: recorded ones first (quorvane-sim --crashes FILE), then
// draws from the house's distribution, repeatable from a seed. Header-only: the unit tests
// draw from it directly.
#pragma once

#include <cstdint>
#include <deque>

#include "crash_draw.h"

namespace quorvane::sim {

using quorvane::floor2;
using quorvane::HOUSE_SHARE;
using quorvane::MAX_CRASH_POINT;

// The recorded crash points still to play, in order. Filled by main before the game starts;
// read only by the game's clock thread afterwards.
inline std::deque<double>& recorded_crash_points() {
  static std::deque<double> points;
  return points;
}

class CrashPointGenerator {
 public:
  explicit CrashPointGenerator(uint64_t seed) : draw_(seed) {}

  double next() {
    auto& recorded = recorded_crash_points();
    if (recorded.empty()) return draw_.next();
    const double v = recorded.front();
    recorded.pop_front();
    return v;
  }

 private:
  quorvane::CrashPointGenerator draw_;
};

}  // namespace quorvane::sim
