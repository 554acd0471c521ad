// The house's crash-point distribution, drawn from a seed so that runs repeat.
//
// P(crash >= x) = 0.97 / x for every x > 1 on the two-decimal grid: 3% of the rounds crash at
// once, and with the draws below 1.01 about 4% end at 1.00 before anyone can cash out. The
// simulated game and the backtest's synthetic rounds both draw from here.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace quorvane {

inline constexpr double HOUSE_SHARE = 0.03;
inline constexpr double MAX_CRASH_POINT = 10000.0;

// Largest two-decimal value not above v (a tiny allowance absorbs binary noise: 1.15 stays 1.15).
inline double floor2(double v) { return std::floor(v * 100.0 + 1e-7) / 100.0; }

class CrashPointGenerator {
 public:
  explicit CrashPointGenerator(uint64_t seed) : rng_(seed) {}

  double next() {
    // 53 random bits give u uniform in [0, 1); 1 - u is in (0, 1], so the division is safe.
    const double u = static_cast<double>(rng_() >> 11) * 0x1.0p-53;
    const double x = (1.0 - HOUSE_SHARE) / (1.0 - u);
    if (x < 1.0) return 1.0;
    return x > MAX_CRASH_POINT ? MAX_CRASH_POINT : floor2(x);
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace quorvane
