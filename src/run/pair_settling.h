// Settling the pending pair on a crash, in one direction: which round its bets rode
// (pair_settling_rides.h) -- held while they ride a later one --, what the page showed of each bet
// (pair_settling_outcomes.h), then the booking -- held while its page and the house balance are
// both unreadable --, and the changes the state poll held back applied afterwards.
#pragma once

#include <optional>
#include <string>

#include "run_context.h"

namespace quorvane {

// Settles the pending pair. Returns false when the handler stops on this crash; `held` tells
// that the pair was kept for a later crash, its stakes still out.
bool settle_pair(RunContext& ctx, double value, const std::string& ts, double& pnl_change, bool& held);

// After a settlement, with no bet in flight: the house balance should have moved by the
// P&L booked since the last reading.
void check_house_balance(RunContext& ctx, double pnl_change);

// After a settlement, the changes the state poll held back while the pair was out: a
// rebuild, then a new session. Returns false when the handler stops on this crash.
bool apply_deferred(RunShared& d, const std::string& ts);

// The house balance as a number, when the page shows one.
std::optional<double> read_house_balance(RunContext& ctx);

}  // namespace quorvane
