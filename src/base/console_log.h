// The process-wide console log: every core message is one line written through here.
//
// console_print never waits on the sink: lines go to a bounded queue that a writer thread
// of its own empties into the sink, one line at a time, in order. When the sink stalls (a
// terminal on hold, a pipe nobody reads) and the queue is full, the oldest waiting lines are
// dropped, and once the queue drains a line tells how many. The default sink writes the line
// and a line break to standard output. The desktop window swaps in a tee (set_console_sink)
// that also posts the line to its log pane. A sink must not call console_print itself.
//
// Once start_console_file is called, the writer thread also appends each line to the day's file
// (see there) before handing it to the sink, and every secret it was told of (add_console_secret)
// is masked in the line before it goes anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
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

// The day files kept beside the settings: one per local day, at most this many bytes each.
inline constexpr uint64_t CONSOLE_FILE_MAX_BYTES = 20ull * 1024 * 1024;
// Files of days further back than this many days are deleted.
inline constexpr int CONSOLE_FILE_KEEP_DAYS = 14;

struct ConsoleFileOptions {
  std::string dir;      // created (mode 0700) when missing
  std::string program;  // named in the line that opens each process's part of the file
  uint64_t max_bytes = CONSOLE_FILE_MAX_BYTES;
  int keep_days = CONSOLE_FILE_KEEP_DAYS;
  std::function<std::tm()> local_now;  // the local time; empty: the machine's
};

// "quorvane-<day>.log", the day file of "YYYY-MM-DD".
std::string console_file_name(const std::string& day);

// From now on every console line also goes, after the local time ("HH:MM:SS "), to
// <dir>/console_file_name(<local day>), created with mode 0600 and appended to by each process
// of the day. A line that would take the file past `max_bytes` is replaced by one closing line
// that says so, and nothing more goes to that day's file. Files of days before today minus
// `keep_days` are deleted now and at each change of day. The files are written on the writer
// thread only; nothing here waits on the disk. Returns false (and writes nothing) when the folder
// cannot be made.
bool start_console_file(ConsoleFileOptions opts);
// Stops writing the day file (lines queued before the call are written first).
void stop_console_file();

// Writes `line` (masked) to the day file only, after the lines queued before the call, on the
// calling thread: for what a front end shows elsewhere (standard error, a window's pane) when
// a run fails. Never from the betting path: it waits for the console and the disk.
void console_file_note(const std::string& line);

// Every later line has each occurrence of `secret` replaced by its masked form (masked_key)
// before it reaches the day file or the sink. Secrets shorter than MIN_MASKED_SECRET are ignored.
void add_console_secret(const std::string& secret);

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
