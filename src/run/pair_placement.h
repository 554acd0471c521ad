// Placing a pair: both panels programmed, all or nothing, and both cash-out watchers armed.
// Runs on the crash-stream worker; the run lock is taken only around the shared data.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "plain_text.h"
#include "run_context.h"
#include "strategy_engine.h"

namespace quorvane {

// The pair the engine asks for on this crash, with what its placement needs.
struct Placement {
  PlacedPair pair;
  Json b1_target_text, b2_target_text;  // as the schedule row holds them
  int jmin, jmax;
  std::optional<double> balance_before;  // the house balance just before, when readable
  int64_t pair_id = 0;                   // the pair's own number in the run
};

// The engine's due pair and the run's click delay bounds. Caller holds the lock.
Placement next_placement(RunShared& d);

// Programs both panels and arms both watchers (a rehearsal books a virtual pair). A pair that
// cannot be placed whole is called off where it can be; what is placed is marked pending.
// `received`: when the crash arrived, for the journal's latency record. Returns whether a pair
// (or a lone bet of it) is out.
bool place_pair(RunContext& ctx, Placement p, std::chrono::steady_clock::time_point received);

}  // namespace quorvane
