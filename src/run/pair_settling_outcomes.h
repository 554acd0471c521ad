// Settling a pair, what the page showed of each bet: a bet the house never showed accepted is not
// a bet; a bet whose watcher was read and did not cash out was lost; only a page that could not be
// read falls back to the house balance, then to the crash value (pair_settling.cpp).
#pragma once

#include <optional>
#include <string>

#include "game_page.h"
#include "plain_text.h"
#include "run_context.h"
#include "run_events.h"

namespace quorvane {

// How one panel's bet ended, as the page's cash-out state shows it.
struct PanelOutcome {
  enum class Kind {
    not_placed,   // the pair carried no bet on this panel
    refused,      // the click went; the game never showed the bet accepted
    skipped,      // the click did not go (called off, or the button no longer offered the bet)
    unreadable,   // no watcher on the page (reloaded, never armed): the page cannot tell
    lost,         // accepted, rode to the crash without a booked cash-out
    cashed,       // accepted and cashed out at `mult`, the house took it
    unconfirmed,  // a cash-out click at `mult` the page cannot confirm (see `message`): the house
                  // balance settles it, else it counts as the click says, with a line saying so
    unwatched,    // nobody watched the bet through its flight (its watcher never armed, or went with
                  // a replaced game frame): the house balance settles it; without one it was lost
                  // when the game showed it `taken`, and is not booked when nothing tells
  };
  Kind kind = Kind::not_placed;
  std::optional<double> mult;
  std::string message;  // refused: the game's message; skipped: what the button showed;
                        // unreadable: why the page could not tell, when it was read
  bool taken = false;   // unwatched: the game showed the bet taken
  bool counts() const { return kind == Kind::lost || kind == Kind::cashed; }
};

// Reads the cash-out state of a panel whose bet was placed, in the round that crashed at `crash`.
// A cash-out click counts only when its button left the cash-out state while that round still
// flew: the end of a flight turns every button back, whatever was clicked. A button that went
// on offering the cash-out past the house's answer time and left it only with the crash means
// the bet rode to the crash. A click the house was still answering when the round crashed cannot
// be told from the page: unconfirmed.
PanelOutcome read_outcome(const CashoutPeek& peek, double crash);

// Tells how the panel's bet ended: the cash-out, its time-out or a cash-out the house did not
// take are printed; a refused or skipped bet of pair `pair_id` is reported (BetRefused).
void report_outcome(RunContext& ctx, const PanelOutcome& o, int panel,
                    const std::optional<WatcherReading>& result, int64_t pair_id);

// Whether a pair that staked `stakes` and pays `full_payout` when every bet reaches its target
// was paid in full, from the P&L the house's balance shows for it.
bool paid_in_full(double pnl, double stakes, double full_payout);

}  // namespace quorvane
