// Settling a pair, the first question: which round its bets rode. A bet still queued in the game,
// or flying in a round later than the one that crashed (the crash event came late), is not settled
// on it; a cash-out stuck on screen is a frozen page (pair_settling.cpp asks).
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

// Crashes a pair is held for a cash-out still on screen before the page counts as frozen.
inline constexpr int FROZEN_HOLD_CRASHES = 2;

// What the ride question decided for the pending pair at a crash.
enum class RideVerdict {
  this_round,  // its bets rode the round that crashed: they are settled on it
  held,        // they ride a later round, or wait in the game's queue: the pair waits, stakes out
  given_up,    // still queued after another round and withdrawn, with no bet left that rode: dropped
  frozen,      // a cash-out on screen through FROZEN_HOLD_CRASHES crashes: the page was reloaded
};

struct PairRide {
  RideVerdict verdict = RideVerdict::this_round;
  CashoutPeek now0, now1;  // this_round: the panels as last read
  // this_round: the panels still to be read and booked. A bet withdrawn from the game's queue
  // leaves the pair; the other one, which rode, is booked as it rode.
  bool read0 = false, read1 = false;
  bool reloaded = false;  // frozen: the game came back after the reload
};

// Reads the pending pair's placed panels (`read0`, `read1`) and tells which round they rode that
// crashed at `value`; a hold, a withdrawal or a reload says its line. A pair with a bet still
// queued a round later has that bet withdrawn; one that cannot be withdrawn may yet ride, so the
// pair is held. Throws what the page throws.
PairRide ride_of_pair(RunContext& ctx, GamePage& page, bool read0, bool read1, double value,
                      const std::string& ts);

}  // namespace quorvane
