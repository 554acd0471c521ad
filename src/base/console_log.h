// The process-wide console log: every core message is one line written through here.
//
// console_print never waits on the sink: lines go to a bounded queue that a writer thread
// of its own empties into the sink, one line at a time, in order. When the sink stalls (a
// terminal on hold, a pipe nobody reads) and the queue is full, the oldest waiting lines are
// dropped, and once the queue drains a line tells how many. The default sink writes the line
// and a line break to standard output. The desktop window swaps in a tee (set_console_sink)
// that also posts the line to its log pane. A sink must not call console_print itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quorvane {

// Receives one message without its final line break.
using ConsoleSink = std::function<void(const std::string& line)>;

// Lines waiting for the sink beyond this many drop the oldest.
inline constexpr size_t CONSOLE_QUEUE_MAX = 4096;

// Queues one message. A message beginning with "\n" prints an empty line first.
void console_print(const std::string& line);

// Waits up to `timeout` seconds until every line queued before the call has been written
// (or dropped). Returns whether they all were.
bool console_flush(double timeout = 10.0);

// Replaces the sink; returns the previous one. An empty sink restores standard output.
// Lines queued before the call still go to the previous sink (waiting at most 2 s for them).
ConsoleSink set_console_sink(ConsoleSink sink);

// The default sink: writes line + "\n" to standard output and flushes.
void stdout_sink(const std::string& line);

// While alive, lines printed on the constructing thread go to `sink` (an empty sink drops
// them) instead of the process-wide sink; other threads are not affected. Used by offline
// replays that run the betting code beside a live run.
class ThreadConsoleRedirect {
 public:
  explicit ThreadConsoleRedirect(ConsoleSink sink);
  ~ThreadConsoleRedirect();
  ThreadConsoleRedirect(const ThreadConsoleRedirect&) = delete;
  ThreadConsoleRedirect& operator=(const ThreadConsoleRedirect&) = delete;

 private:
  ConsoleSink* prev_;
  ConsoleSink sink_;
};

}  // namespace quorvane
