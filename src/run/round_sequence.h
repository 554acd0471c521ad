// One round's sequence, for every run that bets: on each crash, settle the pair out, ask the
// gates, draw the pair, hold it to the ceiling, place it. The live run drives it with the game
// page and the cloud, a rehearsal with a virtual page, the backtest with a recorded round; what
// only one of them can answer (the page, the cloud, the house) comes from its `RoundSides`, and
// the sequence itself is written once. A new gate goes into `play_round` and is asked by all.
//
// The counters every run keeps on a placement and on a booked outcome are here too, so that the
// placement, the settlement and the backtest share them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "clock.h"
#include "config.h"
#include "pair_placement.h"
#include "run_events.h"
#include "run_state.h"

namespace quorvane {

// The recent crash values the triggers look back on.
inline constexpr size_t HISTORY_MAX = 30;

// What a run answers for itself in a round. Called without the run lock, except where the
// method says the caller holds it.
class RoundSides {
 public:
  virtual ~RoundSides() = default;
  // Every verdict and event of the round, in order.
  virtual void report(const RunEvent& e) = 0;
  // The round's time for its lines ("HH:MM:SS").
  virtual std::string stamp() = 0;
  // The crash as it arrived, before anything is decided. Caller holds the lock.
  virtual void record_crash(const RunShared& run, double value) = 0;
  // Whether the game is at hand for a new pair.
  virtual bool game_at_hand() = 0;
  // Settles the pair out. Returns whether the round may go on to a new pair.
  virtual bool settle(double value, const std::string& ts) = 0;
  // The stale-event gate's values: whether a newer event came with this one, and whether the
  // game already shows a newer round.
  virtual bool fresh() = 0;
  virtual bool behind_game(double value) = 0;
  // The daily cap held: the operator switches itself off (the cloud's switch).
  virtual void switch_off(const std::string& ts) = 0;
  // The z-gap colour the gate decides on (the cloud's, or the last known).
  virtual Json zgap_colour() = 0;
  // The page gate: whether the game's page shows what betting needs.
  virtual GateVerdict page_verdict(const std::string& ts) = 0;
  // The house balance just before a placement, when known.
  virtual std::optional<double> balance_before() = 0;
  // The house now covers what it refused: the rise is the player's top-up.
  virtual void topped_up(double balance) = 0;
  // Places the pair; returns whether a pair (or a lone bet of it) is out.
  virtual bool place(const Placement& p) = 0;
  // After a placement, placed or not.
  virtual void placed(bool placed) = 0;
  // A daily cap that holds: whether it switches the operator off (not in a rehearsal).
  virtual bool switches_off() const = 0;
  // The user's per-bet ceiling.
  virtual const MaxStake& max_stake() const = 0;
};

// One crash through the sequence.
void play_round(RoundSides& sides, RunState& state, const Clock& clock, double value);

// A pair is out: the engine's row is marked, the pair gets its own number and the day's
// counters move. Caller holds the lock.
// `day`: the local day it was placed on, which its money belongs to (empty: a replay without
// limits keeps no day book).
void mark_pair_out(RunShared& run, const PlacedPair& pair, int64_t pair_id, const std::string& day);

// The misses in a row after a booked outcome.
void count_misses(SessionCounters& cs, PairOutcome outcome);

// After a pair is booked: the misses in a row, a cooldown that starts with them (reported), and
// the changes the state poll held back while the pair was out. Returns whether the round may go
// on to a new pair: a lost cycle never starts the next cycle on the same crash. Caller holds the
// lock.
bool after_booking(RunShared& run, PairOutcome outcome, const Clock& clock, const std::string& ts,
                   const std::function<void(const RunEvent&)>& report);

}  // namespace quorvane
