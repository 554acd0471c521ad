// Axis ranges that read well: ticks on round figures (1, 2, 2.5 or 5 times a power of ten)
// for money and counts, on round minutes for the time of day.
#pragma once

namespace quorvane::gui {

struct AxisScale {
  double lo = 0, hi = 1, step = 1;
  // Ticks from lo to hi, both ends included.
  int ticks() const;
};

// The smallest range of round ticks holding [lo, hi], at most `max_ticks` of them. An empty
// span gets one step around its value.
AxisScale nice_scale(double lo, double hi, int max_ticks = 6);

// The same for times in milliseconds since the epoch, the ticks on whole local minutes
// (1, 2, 5, 10, 15, 30 minutes, or 1, 2, 3, 4, 6, 12 hours apart). `utc_offset_s` is the
// local zone's offset, so that ticks fall on round local times.
AxisScale time_scale(double lo_ms, double hi_ms, int utc_offset_s, int max_ticks = 7);

}  // namespace quorvane::gui
