// The round clock: betting, flight, crash and the pause after it.
#include <algorithm>
#include <cmath>

#include "game_house.h"
#include "request_journal.h"

namespace quorvane::sim {

namespace {

constexpr auto TICK = std::chrono::milliseconds(5);
constexpr size_t HISTORY_KEPT = 30;

}  // namespace

// Holds the lock except while sleeping or calling the listener. Each pass ticks the game, wakes
// page waiters if the counter moved, then hands out the crash events that are due.
void GameHouse::run() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stopping_) {
    const auto now = clock::now();
    const uint64_t before = version_;
    tick_locked(now);
    if (version_ != before) changed_cv_.notify_all();
    std::vector<PendingEvent> due;
    // Stops at the first event not yet due, so events go out in the order of the crashes.
    while (!pending_.empty() && pending_.front().due <= now) {
      due.push_back(pending_.front());
      pending_.pop_front();
    }
    if (!due.empty()) {
      // The listener runs unlocked so that it cannot hold up page calls, or block on this mutex by
      // calling back into the house.
      lk.unlock();
      for (const auto& e : due)
        if (on_crash_) on_crash_(e.value, e.round_id);
      lk.lock();
      continue;
    }
    wake_cv_.wait_for(lk, TICK);
  }
}

void GameHouse::tick_locked(clock::time_point now) {
  const double dt = std::chrono::duration<double, std::milli>(now - last_tick_).count();
  // Moved in every phase, so the first tick of a flight adds only the time since the last tick,
  // not the whole betting phase.
  last_tick_ = now;
  const double elapsed = std::chrono::duration<double, std::milli>(now - phase_start_).count();
  if (lagging_view_ && now >= lag_until_) {
    lagging_view_.reset();
    changed_locked();
  }
  if (phase_ == "crashed") {
    if (elapsed >= cfg_.pause_ms) {
      phase_ = "betting";
      phase_start_ = now;
      changed_locked();
    }
  } else if (phase_ == "betting") {
    if (cfg_.running && elapsed >= cfg_.betting_ms) start_flight_locked(now);
  } else if (phase_ == "flight") {
    double m = std::exp(cfg_.growth * flight_t_ms_);
    const bool held_here = hold_at_ && m >= *hold_at_;
    if (!held_here) {
      flight_t_ms_ += dt;
      m = std::exp(cfg_.growth * flight_t_ms_);
      if (hold_at_ && m > *hold_at_) {
        // A tick can overshoot the hold. Both values are set back, so the flight resumes from
        // there: a hold at 2.00 with growth 0.00006 gives about 11552 ms.
        m = *hold_at_;
        flight_t_ms_ = flight_ms_for(m, cfg_.growth);
      }
    }
    // A hold suspends the crash. With a crash point of 1.50 and a hold reached at 3.00, releasing
    // it ends the round at 3.00 or just above.
    if (!hold_at_ && m >= *crash_point_) {
      // A hold may have carried the multiplier past the crash point: the round then ends at the
      // multiplier it reached, never below one the page has shown.
      crash_locked(now, std::max(*crash_point_, mult_));
      return;
    }
    const double shown = floor2(m);
    if (shown != mult_) {
      mult_ = shown;
      changed_locked();
    }
  }
}

void GameHouse::start_flight_locked(clock::time_point now) {
  if (!next_crashes_.empty()) {
    crash_point_ = next_crashes_.front();
    next_crashes_.pop_front();
  } else {
    crash_point_ = gen_.next();
  }
  phase_ = "flight";
  phase_start_ = now;
  flight_t_ms_ = 0.0;
  mult_ = 1.0;
  for (auto& b : bets_)
    if (b.round_id == round_id_ && b.status == "waiting") b.status = "running";
  changed_locked();
}

void GameHouse::crash_locked(clock::time_point now, double value) {
  value = floor2(value);
  if (cfg_.page_lag_ms > 0) {
    // Taken before the bets are settled and the phase changes, so the copy still shows the flight.
    lagging_view_ = page_view_locked();
    lag_until_ = now + std::chrono::milliseconds(cfg_.page_lag_ms);
  }
  const int64_t now_ms = epoch_ms();
  for (auto& b : bets_) {
    if (b.round_id == round_id_ && b.status == "running") {
      b.status = "lost";
      b.settled_at = now_ms;
    }
  }
  last_crash_ = value;
  last_round_id_ = round_id_;
  history_.push_front(value);
  if (history_.size() > HISTORY_KEPT) history_.pop_back();
  // Queued before the round id moves on, so the event names the round that crashed.
  pending_.push_back(
      PendingEvent{now + std::chrono::milliseconds(cfg_.crash_event_delay_ms), value, round_id_});
  ++round_id_;
  phase_ = "crashed";
  phase_start_ = now;
  mult_ = value;
  crash_point_.reset();
  changed_locked();
  changed_cv_.notify_all();
}

}  // namespace quorvane::sim
