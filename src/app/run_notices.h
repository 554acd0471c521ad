// What deserves a desktop notification while nobody looks at the operator: the run stopped,
// the cloud switched it off or paused it, the daily cap, a bet the house refused, a house
// balance that disagrees with the books, the game missing for over a minute, the page's clock
// throttled in the background. Told from the run's events, the cloud's state and the run's
// end; at most one notice of each kind per 10 minutes. Shared by the window app's tray
// icon and the terminal's --notify.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "plain_text.h"
#include "run_events.h"

namespace quorvane {

enum class NoticeKind {
  RunStopped,
  CloudOff,
  CloudPaused,
  DailyCap,
  BetRefused,
  BalanceMismatch,
  GameMissing,
  BackgroundClock,
  PageMismatch,
  StakeCeiling,
  PairUnknown,  // a pair (or a bet) whose result the run could not know, not booked
  UserLimit,    // a limit of the user's own stopped the day
};

struct Notice {
  NoticeKind kind;
  std::string title;
  std::string text;
};

class RunNotices {
 public:
  static constexpr double REPEAT_AFTER_S = 600.0;
  static constexpr double GAME_MISSING_AFTER_S = 60.0;

  // `now`: seconds on a steady clock (default: std::chrono::steady_clock).
  explicit RunNotices(std::function<double()> now = nullptr);

  // One event of the run.
  std::optional<Notice> on_event(const RunEvent& e);
  // The run has ended; `reason` says why.
  std::optional<Notice> on_run_ended(const std::string& reason);

 private:
  std::optional<Notice> post(NoticeKind kind, std::string title, std::string text);
  std::optional<Notice> daily_cap();
  std::optional<Notice> cloud_stopped(const CloudStopped& s);

  std::function<double()> now_;
  std::map<NoticeKind, double> last_posted_;
  std::optional<double> game_missing_since_;
};

}  // namespace quorvane
