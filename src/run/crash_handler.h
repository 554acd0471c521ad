// The betting loop: the crash-stream worker and the handler it calls for every crash.
#pragma once

#include <string>
#include <vector>

#include "run_context.h"

namespace quorvane {

// Seconds to wait before opening the stream again after a failure.
inline constexpr double SSE_RECONNECT_DELAY = 5.0;
// A stream silent for this long is given up.
inline constexpr double SSE_IDLE_TIMEOUT = 60.0;

// Settles the pending pair with the watchers' results, asks the gates and, when they
// allow, programs both panels and arms both watchers. Runs on the stream worker only.
// The run lock is released around every browser call and cloud request. Failures that
// its own steps do not catch are thrown to the caller. A crash that is not `fresh` (read
// behind newer ones, or after a stall) is settled and counted, but leads to no new pair.
void handle_crash(RunContext& ctx, double value, bool fresh = true);

// The crash events' data of one read of the stream, oldest first: each is settled and counted in
// order, and only the newest usable one may lead to a pair (none when the process stood still
// before the read: `stalled`). Data that cannot be used is reported and skipped.
void handle_crash_events(RunContext& ctx, const std::vector<std::string>& payloads, bool stalled);

// sse_loop (declared in workers.h) reads the stream with these rules: one parser per
// connection, each read's crash events handed to handle_crash_events, failures of one crash
// printed as "[sse parse] {e}", failures of the stream as "[sse] reconectando em {SSE_RECONNECT_DELAY}s ({e})".

}  // namespace quorvane
