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

#include "day_limits.h"
#include "journal.h"
#include "journal_progress.h"
#include "plain_text.h"
#include "state_values.h"
#include "strategy_engine.h"

namespace quorvane {

// The run's session counters: bets today, misses in a row, cooldown and observe progress, the
// z-gap streak, the last daily reset and the recent crash values.
struct SessionCounters {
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

// What the run keeps about the pair in flight, besides the engine's own row. A new pair starts
// from a fresh value and a settled (or abandoned) one leaves a fresh value behind: nothing of
// it outlives its pair.
struct PendingPair {
  // The pair's own number in the journal.
  int64_t id = 0;
  // The pair's bets were still queued in the game at an earlier crash.
  bool was_queued = false;
  // The pair was found riding a later round (a late crash event) by its multiplier alone, at
  // an earlier crash.
  bool rode_later = false;
  // Crashes the pair has been held for a bet whose cash-out is still on screen.
  int flying_holds = 0;
  // The house balance read just before the pair was placed; none when unreadable.
  std::optional<double> balance_before;
  // Crashes the pair has waited, its page unreadable, for the house balance to be readable
  // again, and the run clock's time of the first of them.
  int balance_holds = 0;
  double balance_held_since = 0;
  // Panels whose bet nobody watches: the watcher could not be armed, or it went with a game
  // frame that was replaced and the new frame did not let it be armed again.
  bool unwatched[2] = {false, false};
  // ... and of those, the panels whose bet the game showed taken (in flight in the new frame):
  // nobody could cash them out.
  bool taken_unwatched[2] = {false, false};
  // The game frame each panel's watcher was armed in (GamePage::frame_generation).
  uint64_t watched_in[2] = {0, 0};
};

struct RunShared {
  std::unique_ptr<StrategyEngine> engine;  // empty until the first successful poll
  Json engine_code;                        // strategy code the engine was built for
  Json state = Json::object();             // the snapshot, as the cloud sent it
  SessionCounters cfg_state;
  // The click delay bounds of the last snapshot whose betting values could be used.
  int jitter_min_ms = DEFAULT_JITTER_MIN_MS;
  int jitter_max_ms = DEFAULT_JITTER_MAX_MS;
  // The z-gap colour last known (the heartbeat's, or the z-gap gate's request), none before the
  // first; and the heartbeat's z, null when it sent none.
  std::optional<Json> zgap_color;
  Json zgap_z;
  // A new session started on the dashboard while a pair was out: the engine is reset once that
  // pair is settled (or gone).
  bool session_reset_pending = false;
  ReportedProgress reported;  // heartbeat worker writes it; the state poll reads it
  // The crash handler is placing a pair read from the engine and has not booked it yet.
  bool placing = false;
  // A rebuild the state poll asked for while a pair was out; the handler applies it once
  // that pair is settled.
  std::optional<EngineBuild> deferred_rebuild;
  // Why the engine cannot follow the cloud's strategy and unit (the last poll's engine
  // step failed); empty when it follows. No new pair is placed meanwhile.
  std::optional<std::string> engine_mismatch;
  // A betting value of the last snapshot that cannot be used; no new pair is placed meanwhile.
  std::optional<BadStateValue> bad_state_value;
  // Placements in a row that found the game's page without what betting needs while its frame
  // answered, and, from the third, what is missing: new pairs wait until the page has it again.
  int page_misses = 0;
  std::optional<std::string> page_mismatch;
  // Since when the state poll has failed without a success in between; empty while it
  // succeeds. The snapshot is stale meanwhile.
  std::optional<std::chrono::steady_clock::time_point> poll_failing_since;
  // Local resets asked for while a pair was out, applied once it is settled: the cloud
  // released its daily-cap pause, and the daily reset (the new date).
  bool cap_release_pending = false;
  std::optional<std::string> daily_reset_pending;

  // The user's own limits (config.json; the settings window may change them while the run goes)
  // and the day's money they are measured against.
  UserLimits user_limits;
  DayBook day_book;

  // Pairs placed in this run; the number of the newest is the pair's own number in the journal.
  int64_t pairs_numbered = 0;
  // What the run knows of the pair in flight beyond the engine's row; cleared in one place.
  PendingPair pending;
  // The house refused a bet of the last pair: new pairs wait until its balance covers the next
  // one, or, without a readable balance, try again every few rounds.
  bool refusal_hold = false;
  int refusal_rounds_held = 0;

  // The progression last written to the journal.
  std::optional<ProgressRecord> progress_noted;
  // What the journal says the last run stopped with, for the first engine this run builds; gone
  // once that engine is built.
  std::optional<SavedProgress> saved_progress;
  std::shared_ptr<const struct LeftPair> left_pair;

  // A pair is out: placed and awaiting its settlement, or being placed.
  bool pair_out() const { return placing || (engine && engine->bet_pending); }

  // ---- engine operations, with their console lines ----

  // Engine reset: the engine's counters and P&L to 0 (a pending pair stays), the daily bet
  // count to 0, and the cloud's last acknowledged progress forgotten.
  void reset_engine();
  // Puts a new engine for `b` in the slot and prints "[engine] rebuild: ...".
  void rebuild_engine(const EngineBuild& b);
  // The cloud released its daily-cap pause: an engine reset.
  void release_cap();
  // The daily reset for the new date `today`: an engine reset and the day's counters.
  void apply_daily_reset(const std::string& today);
  // The cap release and the daily reset held back while a pair was out; called once it is
  // settled (or gone). Prints each reset's line.
  void apply_deferred_resets();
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
