// The run's shared data: engine slot, operator state snapshot, session counters, and the
// run lock that guards all of them. Never hold the lock across a cloud request, a browser
// call or a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plain_text.h"
#include "strategy_engine.h"

namespace quorvane {

struct CfgState {
  long long daily_bets_today = 0;
  long long misses_consec = 0;
  bool cooldown_active = false;
  double cooldown_until_ts = 0.0;
  long long cooldown_shadow_seen = 0;
  long long cooldown_shadow_hits = 0;
  long long observe_seen = 0;
  long long zgap_streak = 0;
  std::optional<std::string> last_reset_date;  // "YYYY-MM-DD"
  std::deque<double> history_recent;           // newest last, at most 30
};

// The round and P&L of the last heartbeat the cloud acknowledged. The cloud reports them
// back as "current_round_idx" and "daily_pnl_brl" until a new session is started on the
// dashboard, which sets both to 0.
struct ReportedProgress {
  long long round_idx = 0;
  double daily_pnl = 0.0;
  bool shows_progress() const { return round_idx > 0 || daily_pnl > 0.01 || daily_pnl < -0.01; }
};

// The engine the cloud asks for: strategy code, its schedule and the unit.
struct EngineBuild {
  Json code;
  Json schedule;
  double unit = 0.0;
};

struct RunShared {
  std::unique_ptr<StrategyEngine> engine;  // empty until the first successful poll
  Json engine_code;                        // strategy code the engine was built for
  Json state = Json::object();             // snapshot, with private "_" keys
  CfgState cfg_state;
  ReportedProgress reported;  // heartbeat worker writes it; the state poll reads it
  // The crash handler is placing a pair read from the engine and has not booked it yet.
  bool placing = false;
  // The pending pair's bets were still queued in the game at an earlier crash.
  bool pending_was_queued = false;
  // The pending pair was found riding a later round (a late crash event) by its multiplier
  // alone, at an earlier crash.
  bool pending_rode_later = false;
  // A rebuild the state poll asked for while a pair was out; the handler applies it once
  // that pair is settled.
  std::optional<EngineBuild> deferred_rebuild;
  // Why the engine cannot follow the cloud's strategy and unit (the last poll's engine
  // step failed); empty when it follows. No new pair is placed meanwhile.
  std::optional<std::string> engine_mismatch;
  // Since when the state poll has failed without a success in between; empty while it
  // succeeds. The snapshot is stale meanwhile.
  std::optional<std::chrono::steady_clock::time_point> poll_failing_since;
  // Local resets asked for while a pair was out, applied once it is settled: the cloud
  // released its daily-cap pause, and the daily reset (the new date).
  bool cap_release_pending = false;
  std::optional<std::string> daily_reset_pending;

  // Pairs placed in this run; the number of the newest is the pair's own number in the journal.
  int64_t pairs_numbered = 0;
  // The pending pair's number.
  int64_t pending_pair_id = 0;
  // Crashes the pending pair has been held for a bet whose cash-out is still on screen.
  int pending_flying_holds = 0;
  // The house balance read just before the pending pair was placed; none when unreadable.
  std::optional<double> pending_balance_before;
  // Crashes the pending pair has waited, its page unreadable, for the house balance to be
  // readable again.
  int pending_balance_holds = 0;
  double pending_balance_held_since = 0;  // the run clock's time of the first of them
  // Panels of the pending pair whose watcher could not be armed: unreadable at settlement.
  bool pending_unwatched[2] = {false, false};
  // The house refused a bet of the last pair: new pairs wait until its balance covers the next
  // one, or, without a readable balance, try again every few rounds.
  bool refusal_hold = false;
  int refusal_rounds_held = 0;

  // A pair is out: placed and awaiting its settlement, or being placed.
  bool pair_out() const { return placing || (engine && engine->bet_pending); }
};

class RunState {
 public:
  // A locked view of the shared data; the lock is released when the view goes away.
  class Locked {
   public:
    RunShared* operator->() { return data_; }
    RunShared& operator*() { return *data_; }

   private:
    friend class RunState;
    Locked(std::mutex& mu, RunShared* data) : lk_(mu), data_(data) {}
    std::unique_lock<std::mutex> lk_;
    RunShared* data_;
  };

  Locked lock() { return Locked(mu_, &data_); }

 private:
  std::mutex mu_;
  RunShared data_;
};

}  // namespace quorvane
