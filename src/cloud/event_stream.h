// The cloud's crash stream: a text/event-stream reply read line by line.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "stop_flag.h"

namespace quorvane {

// Line rules of the crash stream. Feed it each line (line feed already removed; a
// trailing carriage return is tolerated). Returns the payload of a "data: " line that
// follows an "event: crash" line; the payload is not parsed here.
class CrashStreamParser {
 public:
  std::optional<std::string> feed(const std::string& line);

 private:
  std::string event_;
};

// Longest stream line taken; a longer one is dropped whole and the stream goes on. The crash
// parser takes one data line per event, so this bounds an event too.
inline constexpr size_t MAX_STREAM_LINE = 64 * 1024;

// Cuts the bytes of a stream into lines (line feed removed), holding at most `max_line` bytes
// of a line not yet ended: a longer line is dropped whole, however long it goes on.
class StreamLineSplitter {
 public:
  explicit StreamLineSplitter(size_t max_line = MAX_STREAM_LINE) : max_line_(max_line) {}
  // The lines these bytes end, in order.
  std::vector<std::string> feed(std::string_view bytes);
  // The last line when the stream ended without a line feed after it.
  std::optional<std::string> finish();
  // The length in bytes of each line the last feed or finish dropped.
  const std::vector<size_t>& dropped() const { return dropped_; }

 private:
  size_t max_line_;
  std::string pending_;
  bool dropping_ = false;
  size_t dropping_size_ = 0;
  std::vector<size_t> dropped_;
};

// The console line for a dropped stream line of `bytes` bytes.
std::string dropped_line_text(size_t bytes);

// Opening or reading the stream failed: connection, HTTP error status, silence longer
// than the idle bound, a broken connection. The text never carries the key or the URL.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class StreamEnd { ServerEnded, Stopped };

// GET `url` with "Accept: text/event-stream" and no other custom header. Calls `on_line`
// for each line in order (line feed removed). The stop flag is checked before each line
// and while the stream is idle; when set, returns Stopped. Returns ServerEnded when the
// server ends the reply normally. Throws StreamError on failure, including `idle_timeout`
// seconds with no byte (connecting included). `on_line` runs on the calling thread; the
// stream is not read while it runs. A line over MAX_STREAM_LINE is not handed over: it is
// dropped with the console line dropped_line_text(), and the stream goes on.
StreamEnd read_event_stream(const std::string& url, const StopFlag& stop,
                            const std::function<void(const std::string&)>& on_line,
                            double idle_timeout = 60.0);
// The same; `more` tells whether another whole line came in with this one and is waiting to
// be handed over (several events read together: a burst). `on_idle`, when given, is called on
// the calling thread every IDLE_CALL_INTERVAL_MS while nothing arrives; the silence bound does
// not count the time it takes.
StreamEnd read_event_stream(const std::string& url, const StopFlag& stop,
                            const std::function<void(const std::string&, bool more)>& on_line,
                            double idle_timeout = 60.0, const std::function<void()>& on_idle = {});

inline constexpr int IDLE_CALL_INTERVAL_MS = 500;

}  // namespace quorvane
