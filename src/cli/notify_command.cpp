#include "notify_command.h"

#include <memory>
#include <mutex>
#include <variant>

#include "child_process.h"
#include "console_log.h"
#include "run_events.h"
#include "run_listeners.h"
#include "run_notices.h"

namespace quorvane::cli {
namespace {

struct NotifyState {
  std::mutex mu;
  std::string command;
  RunNotices notices;
  std::string refusal;  // the start-up's refusal, in its console words: the reason the run ended
};

NotifyState& state() {
  static NotifyState s;
  return s;
}

// Said on standard output when the command cannot be started (the console's writer may be
// busy with the line that led here).
void post(const std::string& command, const Notice& n) {
  if (!run_notify_command(command, n.title + ": " + n.text))
    stdout_sink("aviso: --notify não conseguiu executar " + command);
}

}  // namespace

bool run_notify_command(const std::string& command, const std::string& text) {
  ChildOptions opts;
  // A name without a slash is looked up in PATH, as a shell would, but no shell runs.
  opts.search_path = true;
  opts.keep_stderr = true;
  try {
    reap_when_done(start_child({command, text}, opts));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void notify_through(const std::string& command) {
  {
    std::lock_guard<std::mutex> lk(state().mu);
    state().command = command;
  }
  process_event_listeners().add(std::make_shared<RunEventFunction>([](const RunEvent& e) {
    std::optional<Notice> notice;
    std::string command;
    {
      std::lock_guard<std::mutex> lk(state().mu);
      if (const auto* r = std::get_if<StartRefused>(&e)) state().refusal = start_refused_words(*r);
      notice = state().notices.on_event(e);
      command = state().command;
    }
    if (notice) post(command, *notice);
  }));
}

void notify_run_ended(const std::string& reason) {
  // The run's last lines reach the terminal before the command runs.
  console_flush(2.0);
  std::optional<Notice> notice;
  std::string command;
  {
    std::lock_guard<std::mutex> lk(state().mu);
    if (state().command.empty()) return;
    command = state().command;
    const std::string why = !reason.empty()            ? reason
                            : !state().refusal.empty() ? state().refusal
                                                       : "arranque recusado";
    notice = state().notices.on_run_ended(why);
  }
  if (notice) post(command, *notice);
}

}  // namespace quorvane::cli
