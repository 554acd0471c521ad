// Systems other than macOS: nothing to hold, and sleep is noticed by the clocks.
#include "power_watch.h"

namespace quorvane {

struct PowerWatch::Impl {};

PowerWatch::PowerWatch(std::function<void()>) {}

PowerWatch::~PowerWatch() = default;

}  // namespace quorvane
