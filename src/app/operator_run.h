// The operator run shared by the terminal and the window entries: the start-up (cloud key and
// state, house, Brave and the game, strategies, journal), then the workers until the stop flag.
#pragma once

#include <optional>
#include <string>

#include "brave_profile.h"
#include "config.h"
#include "plain_text.h"
#include "settings.h"
#include "stop_flag.h"

namespace quorvane {

enum class RunEnd {
  Stopped,      // the stop flag was set; "encerrando…" printed
  Refused,      // a start-up refusal (exit status 1 from the terminal); reason already printed
  Checked,      // a page check found everything betting needs (status 0)
  CheckFailed,  // a page check found something betting needs missing (status 1)
};

// Starts the run and blocks until the stop flag is set (returns Stopped) or a start-up refusal
// (Refused).
// Other start-up failures are thrown (std::exception with the failure's text).
RunEnd run_operator(const Json& cfg, StopFlagPtr stop_flag = nullptr);

// What a build fixes for the start-up; tests use other values without rebuilding.
struct StartupOptions {
  std::string locked_house = BUILD_LOCKED_HOUSE;
  std::optional<std::string> houses_path;  // default: houses_path()
  // The user's own houses.json, laid over the bundled one per house and per key; default:
  // houses.json in config_dir(). A missing file is no file; a bad one refuses the start.
  std::optional<std::string> user_houses_path;
  // Asked before quitting a Brave that holds the profile without the port; none: Brave is
  // launched as if the profile were free.
  BraveRestartConsent confirm_brave_restart;
  // A rehearsal: the run follows the cloud and the game with virtual pairs; nothing is
  // clicked or typed in the game and no heartbeat is sent.
  bool rehearsal = false;
  // A page check (`--check`): start up as a run does, observing only, then read the game's
  // page, print the checklist and end (Checked or CheckFailed) without starting the run.
  bool check = false;
  std::string check_save_path;  // with check: the JSON for support goes there
};
RunEnd run_operator(const Json& cfg, StopFlagPtr stop_flag, const StartupOptions& opts);

// The settings window changed the user's limits: the run going in this process (if any) asks the
// new values from its next round on. A value raised past the one a limit stopped the day at
// re-arms it at the new value. Returns whether a run took them.
bool apply_user_limits_now(const UserLimits& limits);

// For an interrupt that ends the process at once: records the end of the run in its journal
// and commits what the journal still holds, waiting at most `seconds`. Does nothing when no
// run has a journal open.
void save_run_journal_at_exit(double seconds);

// The effective house: the locked house when there is one (printing the warning when the
// cloud names another), else the state's "house", else "7K".
std::string choose_house(const Json& state, const std::string& locked_house);

// "api_key: {first 10}...{last 6}" for keys of 32 characters or more; shorter keys show at
// most a quarter of the key, so a secret is never printed whole.
std::string masked_key_line(const std::string& key);

}  // namespace quorvane
