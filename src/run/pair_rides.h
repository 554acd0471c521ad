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

// The pair's bets are still queued at this crash; no new pair is placed on it. The first time,
// the pair waits for the round it rides; the second time it is withdrawn in the page where it
// can be, and given up. Returns whether the pair is held (its stakes still out).
bool hold_queued_pair(RunContext& ctx, GamePage& page, bool q0, bool q1, const std::string& ts);

}  // namespace quorvane
