// The cloud's event stream: every open stream gets each crash event, raw text written by tests,
// and a comment line when it has been quiet for the keep-alive interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::sim {

class CrashStreamHub {
 public:
  struct Subscriber;

  // What the writer of one stream does next.
  // End: cut the stream (no closing chunk). Finish: end the reply normally.
  enum class Next { Write, Idle, End, Finish };

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& s);

  // Waits up to `max_wait` for something to write on `s`: queued text, a keep-alive comment
  // when the stream has been quiet for the interval, or the end (dropped or shutting down).
  Next next(Subscriber& s, std::string& out, std::chrono::milliseconds max_wait);

  // "event: crash" and a "data: " line with `data_json`, to every open stream.
  void publish_crash(const std::string& data_json);
  void publish_raw(const std::string& text);
  // Ends every open stream abruptly (no closing chunk).
  void drop_all();
  // Ends every stream for good (shutdown); later subscribers end at once.
  void shutdown();
  // Ends every open stream normally (closing chunk), and every stream opened within `for_ms`
  // from now right after its first line.
  void finish_all(std::chrono::milliseconds for_ms);

  size_t open_streams() const;
  void set_keepalive(std::chrono::milliseconds interval);
  std::chrono::milliseconds keepalive() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
  std::chrono::milliseconds keepalive_{15000};
  bool shutting_down_ = false;
  std::chrono::steady_clock::time_point finish_until_{};
};

struct CrashStreamHub::Subscriber {
  std::deque<std::string> queue;
  bool dropped = false;
  bool finished = false;  // ended normally
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

}  // namespace quorvane::sim
