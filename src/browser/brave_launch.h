// Launching the browser: finds Brave answering on the DevTools port, or starts it with the port
// on the house's page, freeing its profile first when the user agrees.
#pragma once

#include <string>

#include "brave_profile.h"
#include "plain_text.h"

namespace quorvane {

class BraveLauncher {
 public:
  // `brave_path`: the executable to launch; empty for the system's default.
  explicit BraveLauncher(std::string brave_path);

  // Finds Brave answering on the DevTools port, or launches it on `house_url`. When a Brave
  // started without the port holds the profile, asks the consent (see set_restart_consent)
  // whether to quit it first; without a consent it launches as if the profile were free.
  bool ensure_brave(const std::string& house_url);
  // The profile folder given in the configuration (passed to the launch as --user-data-dir);
  // empty: Brave's own folder for the system, which the launch does not name.
  void set_user_data_dir(std::string configured) { user_data_dir_ = std::move(configured); }
  void set_restart_consent(BraveRestartConsent consent) { restart_consent_ = std::move(consent); }
  // Process id of the browser that ensure_brave started, or 0 when it started none.
  int launched_pid() const { return launched_pid_; }
  // Whether the DevTools endpoint answers: its /json/version record, or null.
  static Json devtools_version();

 private:
  std::string brave_path_;
  std::string user_data_dir_;
  BraveRestartConsent restart_consent_;
  int launched_pid_ = 0;

  // After the browser never answered on the DevTools port: who holds the port, or what was
  // started and where its path is set.
  void print_no_cdp_hint() const;
  // Before a launch: when a Brave without the port holds the profile, asks the user and quits
  // it. False when the profile stays taken (the user said no, or Brave did not close).
  bool free_profile_for_launch();
};

}  // namespace quorvane
