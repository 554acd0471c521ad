/*
 * Fans text out to the open event streams. Publishing appends to one queue per stream and wakes
 * the writers; next() then hands a stream's writer its queued text, a keep-alive or a way to end.
 * One mutex guards the list and the subscribers' fields, and one condition variable serves all
 * streams, so each waiter rechecks its own state on waking.
 */
#include "crash_stream_hub.h"

#include <algorithm>

namespace quorvane::sim {

std::shared_ptr<CrashStreamHub::Subscriber> CrashStreamHub::subscribe() {
  auto s = std::make_shared<Subscriber>();
  std::lock_guard<std::mutex> lk(mu_);
  // A stream opened after shutdown joins already dropped, so its first next() returns End.
  if (shutting_down_) s->dropped = true;
  if (std::chrono::steady_clock::now() < finish_until_) s->finished = true;
  subs_.push_back(s);
  return s;
}

void CrashStreamHub::unsubscribe(const std::shared_ptr<Subscriber>& s) {
  std::lock_guard<std::mutex> lk(mu_);
  subs_.erase(std::remove(subs_.begin(), subs_.end(), s), subs_.end());
}

CrashStreamHub::Next CrashStreamHub::next(Subscriber& s, std::string& out,
                                          std::chrono::milliseconds max_wait) {
  using clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lk(mu_);
  // Sleeps no later than the keep-alive is due: with a 15 s interval, a write 14 s ago and a 5 s
  // max_wait, it wakes after 1 s.
  const auto until = std::min(clock::now() + max_wait, s.last_write + keepalive_);
  cv_.wait_until(lk, until, [&] { return s.dropped || s.finished || !s.queue.empty(); });
  if (s.dropped) return Next::End;
  if (s.finished) return Next::Finish;
  out.clear();
  while (!s.queue.empty()) {
    out += s.queue.front();
    s.queue.pop_front();
  }
  if (out.empty() && clock::now() - s.last_write >= keepalive_) out = ": keep-alive\n\n";
  if (out.empty()) return Next::Idle;
  s.last_write = clock::now();
  return Next::Write;
}

void CrashStreamHub::publish_crash(const std::string& data_json) {
  publish_raw("event: crash\ndata: " + data_json + "\n\n");
}

void CrashStreamHub::publish_raw(const std::string& text) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& s : subs_) s->queue.push_back(text);
  }
  cv_.notify_all();
}

void CrashStreamHub::drop_all() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The pointer given out by subscribe() keeps a subscriber alive after the list is cleared, so
    // its writer can still read the flag.
    for (auto& s : subs_) s->dropped = true;
    subs_.clear();
  }
  cv_.notify_all();
}

void CrashStreamHub::finish_all(std::chrono::milliseconds for_ms) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& s : subs_) s->finished = true;
    finish_until_ = std::chrono::steady_clock::now() + for_ms;
  }
  cv_.notify_all();
}

void CrashStreamHub::shutdown() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Set before drop_all(), so a stream that subscribes between the two steps is dropped as well.
    shutting_down_ = true;
  }
  drop_all();
}

size_t CrashStreamHub::open_streams() const {
  std::lock_guard<std::mutex> lk(mu_);
  return subs_.size();
}

void CrashStreamHub::set_keepalive(std::chrono::milliseconds interval) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    keepalive_ = interval;
  }
  cv_.notify_all();
}

std::chrono::milliseconds CrashStreamHub::keepalive() const {
  std::lock_guard<std::mutex> lk(mu_);
  return keepalive_;
}

}  // namespace quorvane::sim
