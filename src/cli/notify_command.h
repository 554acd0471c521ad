// --notify CMD: the terminal operator's notifications. The user's command is run with the
// notification's text as its one argument (no shell), for the same events and at the same
// pace as the window app's desktop notifications (see run_notices.h).
#pragma once

#include <string>

namespace quorvane::cli {

// From now on, events of the run that deserve a notification run `command`. Any thread.
void notify_through(const std::string& command);
// The run has ended by itself (a refusal or a failure): runs the command with `reason`, when
// notify_through was called.
void notify_run_ended(const std::string& reason);

// Starts `command` with `text` as its one argument, standard input and output on /dev/null,
// and does not wait for it (a thread collects it). False when it could not be started.
bool run_notify_command(const std::string& command, const std::string& text);

}  // namespace quorvane::cli
