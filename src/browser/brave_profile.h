// Brave's profile folder and the lock a running Brave keeps in it: telling whether a Brave
// (started without remote debugging) holds the profile, and quitting it the way the user's
// own quit would, so that it can be started again with the port.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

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

// Asks browser `pid` to quit as the user's own quit would (macOS: the application's quit
// event, then SIGTERM if it is still running after a few seconds; elsewhere SIGTERM) and waits
// until no browser holds `user_data_dir`, for `seconds` at most. `brave_path` names the
// application on macOS. True when the profile is free.
bool quit_profile_owner(pid_t pid, const std::string& user_data_dir, const std::string& brave_path,
                        double seconds);

}  // namespace quorvane
