// One recorded crash, as a replay reads it: from the journal, a file or a synthetic draw.
#pragma once

#include <string>

namespace quorvane {

// One crash to replay.
struct CrashRecord {
  double value = 1.0;
  // Local time the crash was seen, "YYYY-MM-DD HH:MM:SS[.mmm]"; empty: the replay clock
  // moves on by the round length instead.
  std::string received_at;
  // The z-gap colour the cloud gave for this round; empty: the run's fixed colour.
  std::string zgap;
};

}  // namespace quorvane
