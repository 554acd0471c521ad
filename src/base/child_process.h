// Starting other programs: the browser, the user's notification command, osascript. Always
// an argument list handed to the program itself, never a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvane {

struct ChildOptions {
  bool search_path = false;  // a name without a slash is looked up in PATH
  bool own_session = false;  // the child leads a session of its own (outlives our group)
  bool keep_stderr = false;  // standard error stays ours; otherwise /dev/null like the others
  int stderr_fd = -1;        // when >= 0, standard error goes to this descriptor instead
};

// Starts args[0] with the arguments after it: standard input and output on /dev/null, no
// signal blocked, SIGINT, SIGTERM, SIGPIPE and SIGCHLD at their defaults. Returns its pid;
// throws std::system_error when it cannot be started.
pid_t start_child(const std::vector<std::string>& args, const ChildOptions& opts = {});

// Collects the child's exit status on a thread of its own, so an ended child leaves no zombie.
void reap_when_done(pid_t pid);

}  // namespace quorvane
