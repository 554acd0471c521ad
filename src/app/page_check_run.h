// `--check`: after the run's start-up, read the game's page without touching it and print
// one line per thing the operator needs there (see page_check.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "brave_controller.h"
#include "page_check.h"

namespace quorvane {

struct PageCheckOptions {
  // How long the game's frame is waited for: long enough to log in to the house in a Brave the
  // operator has just opened and open the game.
  double game_wait_s = 300;
  std::string save_path;       // when set, what the check saw goes there as JSON for support
  std::function<bool()> stop;  // ends the wait for the game early
};

// Waits for the game's frame, reads it and prints the checklist and its verdict. `brave` has
// found the browser and is observing only. True when everything betting needs is there (and
// the report, when asked for, was saved).
// The last page check's report (the --save form) is kept in the settings folder under this name,
// for the file for support.
inline constexpr const char* LAST_CHECK_FILE = "ultima-verificacao.json";
std::string last_check_path();
// Writes `report` there (mode 0600); a failure is silent.
void keep_last_check(const std::string& report);

bool run_page_check(BraveController& brave, const PageCheckOptions& opts);

// The same, returning what was found instead of printing it (for a window).
struct PageCheckResult {
  PageCheckInput input;
  PageCheck check;
};
PageCheckResult read_page_check(BraveController& brave, const PageCheckOptions& opts);

// For a window beside a running operator: the house as a run chooses it (the configuration, the
// houses tables, the cloud's state), the browser found where it answers (never opened or
// restarted from here) and the page read observing only. `refusal` says why nothing was read
// (no api_key, a bad houses file, the cloud's refusal, an unknown house); the result is then empty.
std::optional<PageCheckResult> window_page_check(const Json& cfg, std::string& refusal,
                                                 PageMap* map_out = nullptr);

}  // namespace quorvane
