/*
 * Computes axis ranges whose ends and ticks fall on round steps. Both functions widen an empty
 * span, then try ever coarser steps until the range, rounded outwards, fits the allowed number of
 * ticks.
 */
#include "chart_scale.h"

#include <algorithm>
#include <cmath>

namespace quorvane::gui {

int AxisScale::ticks() const { return static_cast<int>(std::lround((hi - lo) / step)) + 1; }

AxisScale nice_scale(double lo, double hi, int max_ticks) {
  if (hi < lo) std::swap(lo, hi);
  max_ticks = std::max(max_ticks, 2);
  if (hi - lo < 1e-9) {
    const double pad = std::max(1.0, std::fabs(lo) * 0.1);
    lo -= pad;
    hi += pad;
  }
  // For 0 to 230 with 6 ticks, rough is 46 and power 10. Steps 10, 20 and 25 need 24, 13 and 11
  // ticks; 50 gives 0 to 250 with 6.
  const double rough = (hi - lo) / (max_ticks - 1);
  double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (;; power *= 10.0) {
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
      const double step = m * power;
      AxisScale s{std::floor(lo / step + 1e-9) * step, std::ceil(hi / step - 1e-9) * step, step};
      if (s.ticks() <= max_ticks) return s;
    }
  }
}

AxisScale time_scale(double lo_ms, double hi_ms, int utc_offset_s, int max_ticks) {
  if (hi_ms < lo_ms) std::swap(lo_ms, hi_ms);
  max_ticks = std::max(max_ticks, 2);
  constexpr double MINUTE = 60000.0;
  if (hi_ms - lo_ms < MINUTE) {
    lo_ms -= 5 * MINUTE;
    hi_ms += 5 * MINUTE;
  }
  const double offset = utc_offset_s * 1000.0;
  static const int MINUTES[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 240, 360, 720, 1440};
  AxisScale s;
  for (int m : MINUTES) {
    const double step = m * MINUTE;
    // Adding the offset makes the rounding work on local time; subtracting it returns to epoch
    // time.
    s = AxisScale{std::floor((lo_ms + offset) / step) * step - offset,
                  std::ceil((hi_ms + offset) / step) * step - offset, step};
    if (s.ticks() <= max_ticks) return s;
  }
  return s;
}

}  // namespace quorvane::gui
