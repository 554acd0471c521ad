// A pair an earlier run left out when it stopped (quit, killed, the machine restarted): what the
// house did with it, found at start from the best evidence the page gives, and booked once into
// the day it belongs to. Never booked by a guess: without evidence nothing is booked, its row
// stays, and the run says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "game_page.h"
#include "journal_progress.h"
#include "run_events.h"
#include "run_state.h"

namespace quorvane {

struct LeftPair {
  int64_t from_run = 0;  // the run that placed it, and its number there
  int64_t pair_id = 0;
  PlacedPair pair;
  std::optional<double> balance_before;
  enum class How {
    still_out,  // its bets are still queued or flying in the game: it stays out, watched
    watchers,   // the in-page watchers went on without the operator (the page was not reloaded)
    balance,    // the house balance against the balance before it was placed
    none,       // nothing says what became of it
  };
  How how = How::none;
  // watchers: which panels' bets count, and the cash-outs the house took.
  bool counts[2] = {false, false};
  std::optional<double> cashed[2];
  std::optional<double> crash;  // the crash of the round it rode, from the game's list
  // balance: what the balance says it made, and whether every bet was paid.
  std::optional<double> pnl;
  bool all_won = false;
  // still out: panels left without a watcher, and the page's frame they are watched in.
  bool unwatched[2] = {false, false};
  uint64_t frame_generation = 0;
  // What the evidence said, in the operator's words.
  std::string detail;
};

// The pair `saved` left out, as a placed pair.
LeftPair left_pair_of(const SavedProgress& saved);

// Reads the page for what became of the left pair, arming the watchers of bets still out that
// have none. Called at start, before the workers, by the thread that owns the page.
void find_left_pair_outcome(GamePage& page, const SavedProgress& saved, LeftPair& lp);

// Books the left pair into the engine just built (when `book`: its progression was taken up from
// the journal the pair belongs to), or only records it. A pair still out becomes the pair
// pending. Caller holds the lock; the event returned is told once the lock is let go.
LeftPairTaken take_left_pair(RunShared& d, const LeftPair& lp, bool book);

}  // namespace quorvane
