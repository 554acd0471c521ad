// Brave's profile folder and the lock a running Brave keeps in it: telling whether a Brave
// (started without remote debugging) holds the profile, and quitting it the way the user's
// own quit would, so that it can be started again with the port.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {

// Asked before a running Brave is quit; true when the user agreed. Supplied by the front end
// (the terminal reads standard input, the window app shows a dialog).
using BraveRestartConsent = std::function<bool()>;

// What the user is told, then asked, when Brave holds the profile without the port (the
// terminal adds " [s/N]" to the question; the window app asks it with two buttons).
inline const char* const BRAVE_RUNNING_LINES[] = {
    "  O Brave já está aberto, mas sem a depuração remota que o operator usa para jogar.",
    "  Abrir o Brave de novo não liga a depuração: ele precisa fechar e abrir outra vez.",
};
inline const char* const BRAVE_RESTART_QUESTION =
    "Reiniciar o Brave agora com a depuração ligada? Ele reabre na página da casa; seu login continua.";

// Process id of the browser that holds `user_data_dir`, or 0 when none does. The profile's
// "SingletonLock" is a symbolic link to "<host>-<pid>"; it counts only when the host is this
// one and the process is alive and has the profile open (a lock left by a crash may name a
// process id that now belongs to another program).
pid_t profile_owner(const std::string& user_data_dir);

// Said when macOS refused this program the right to send Brave its quit event.
inline const char* const BRAVE_QUIT_REFUSED_LINE =
    "  ERRO: o macOS não deixou o operator fechar o Brave; permita em Ajustes do Sistema → Privacidade e "
    "Segurança → Automação e abra o operator de novo.";

enum class BraveQuit {
  closed,         // the profile is free
  still_running,  // a browser still holds the profile when the time is up
  refused,        // macOS refused the quit event (Apple events not allowed); Brave was left alone
};

// Asks browser `pid` to quit as the user's own quit would (macOS: the application's quit
// event, then SIGTERM if it is still running after a few seconds; elsewhere SIGTERM) and waits
// until no browser holds `user_data_dir`, for `seconds` at most (on macOS, counted from the
// user's answer to the system's first question whether this program may control Brave). `brave_path` names
// the application on macOS. When macOS refuses the quit event, returns at once without SIGTERM: the user said
// no to this program controlling Brave.
BraveQuit quit_profile_owner(pid_t pid, const std::string& user_data_dir, const std::string& brave_path,
                             double seconds);

// Whether an osascript that ended with `wait_status` (as from waitpid) and wrote `error_text`
// was refused the right to send Apple events: it fails with error -1743
// (errAEEventNotPermitted) when the user declined the consent prompt or turned it off later,
// and when the app's Info.plist lacks NSAppleEventsUsageDescription.
bool apple_events_refused(int wait_status, const std::string& error_text);

// Runs `osascript_args` (an argument list, no shell) for `seconds` at most, reading what it
// writes on standard error; true when it was refused as above. A program that cannot start,
// succeeds, fails otherwise or runs out of time gives false.
bool quit_event_refused(const std::vector<std::string>& osascript_args, double seconds);

}  // namespace quorvane
