// A manual-reset event: any thread may set it; threads wait on it with a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorvane {

class StopFlag {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool is_set() const {
    std::lock_guard<std::mutex> lk(mu_);
    return set_;
  }
  // Waits up to `seconds`; returns true when the flag is (or becomes) set.
  bool wait(double seconds) const {
    return wait(seconds, [] { return false; });
  }
  // Waits up to `seconds` for the flag or for `ready()`, which is asked again on each
  // wake(); returns true when the flag is set.
  template <class Ready>
  bool wait(double seconds, Ready ready) const {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return set_ || ready(); });
    return set_;
  }
  // Makes the waiters of wait(seconds, ready) ask their condition again. Call it after
  // changing what the condition reads.
  void wake() const {
    { std::lock_guard<std::mutex> lk(mu_); }
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

using StopFlagPtr = std::shared_ptr<StopFlag>;

}  // namespace quorvane
