// The pair out keeps its watchers when the game frame is replaced under it (the player's reload,
// the house's navigation, the reload after a renderer crash): the game keeps the bets and shows
// them again in the frame loaded anew, where the watchers are armed again as soon as it answers.
#pragma once

#include "run_context.h"

namespace quorvane {

// While a pair is out and the game frame it is watched in has been replaced, arms the watchers of
// the bets the new frame shows queued or flying. A bet the new frame does not show, or that could
// not be armed, is marked unwatched. Between crashes (`between_crashes`) the frame is followed
// quietly first. Never throws.
void keep_pair_watched(RunContext& ctx, bool between_crashes);

}  // namespace quorvane
