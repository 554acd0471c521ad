// The cloud's crash stream: a text/event-stream reply read line by line.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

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
// stream is not read while it runs.
StreamEnd read_event_stream(const std::string& url, const StopFlag& stop,
                            const std::function<void(const std::string&)>& on_line,
                            double idle_timeout = 60.0);
// The same; `more` tells whether another whole line came in with this one and is waiting to
// be handed over (several events read together: a burst).
StreamEnd read_event_stream(const std::string& url, const StopFlag& stop,
                            const std::function<void(const std::string&, bool more)>& on_line,
                            double idle_timeout = 60.0);

}  // namespace quorvane
