// Which round the pending pair's bets ride: a bet still queued in the game, or flying in a
// round later than the one that crashed (the crash event came late), is not settled on it.
#pragma once

#include <string>

#include "game_page.h"
#include "run_context.h"

namespace quorvane {

// The panel's button offers to cancel: its bet waits for a round that has not flown yet. So
// does a bet its watcher has not seen yet whose jittered click is still to come.
bool waits_for_round(const CashoutPeek& peek);

enum class Ride { this_round, flying, flown_later };

// Whether the panel's bet rode the round that crashed at `value`; `peek` is refreshed.
Ride which_round(GamePage& page, int panel, CashoutPeek& peek, double value);

// The pair's bets ride a later round than the one that crashed: it waits for that round's
// crash. Returns true when the pair is held (no new pair on this crash).
bool hold_later_pair(RunContext& ctx, Ride r0, Ride r1, const std::string& ts);

// What became of a pair some of whose bets are still queued at a crash.
struct QueuedPair {
  // Kept for a later crash, its stakes still out: the first time it is seen queued, and whenever
  // a queued bet could not be withdrawn (it may yet ride: nothing is booked before it does).
  bool held = false;
  bool withdrawn[2] = {false, false};  // bets taken back from the queue: no longer in the pair
};

// The pair's bets `q0`/`q1` are still queued at this crash. The first time, the pair waits for
// the round it rides; the second time the queued bets are withdrawn in the page. When every queued
// bet is withdrawn, the caller books the rest of the pair as it rode; a bet that rode is never
// given up with the queued one.
QueuedPair hold_queued_pair(RunContext& ctx, GamePage& page, bool q0, bool q1, const std::string& ts);

}  // namespace quorvane
