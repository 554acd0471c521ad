// The run's background workers. Each runs on a detached thread that holds a reference to
// the context, waits on the stop flag between iterations and never ends on a failure.
// The run lock is taken for each read or change of the shared data and released before
// every cloud request, browser call and wait.
#pragma once

#include <memory>

#include "run_context.h"

namespace quorvane {

// Between two daily-reset checks.
inline constexpr double AUTO_RESET_CHECK_INTERVAL = 60.0;
// The strategies are requested again at least this often, so that edits arrive.
inline constexpr double STRATEGIES_REFRESH_INTERVAL = 60.0;

void state_poll_loop(std::shared_ptr<RunContext> ctx);
void heartbeat_loop(std::shared_ptr<RunContext> ctx);
void auto_reset_daily_loop(std::shared_ptr<RunContext> ctx);
void stall_watch_loop(std::shared_ptr<RunContext> ctx);
void sse_loop(std::shared_ptr<RunContext> ctx);  // crash_stream.cpp

// The crash stream ended by the server is reopened after a delay that grows with each end
// in a row (0.5 s, 1 s, 2 s, then 4 s), with one line. Returns true when the stop flag was
// set meanwhile.
bool wait_before_reopening(RunContext& ctx, int ended_in_a_row);

// Starts, in order: state poll, heartbeat, crash stream, daily reset, stall watch.
void start_workers(std::shared_ptr<RunContext> ctx);

// One iteration of each worker, failures printed with the worker's tag. The loops above
// are these plus the wait.
//
// State poll; `last_paused` is the previous poll's "paused_reason" (null at first) and is
// updated.
void state_poll_once(RunContext& ctx, Json& last_paused);
// The lifts of a limit the user made since the book last looked (--unlock, the window): each
// switches its limit off (the loss limit and the profit target for its day) and is told.
void take_up_limit_lifts(RunContext& ctx);
void heartbeat_once(RunContext& ctx);
void auto_reset_daily_once(RunContext& ctx);
// The daily reset's check alone, without writing the progression.
void auto_reset_daily_check(RunContext& ctx);

// The engine the polled state asks for. Throws when its strategy is unknown or cannot be bet,
// or a betting value of the snapshot cannot be used.
EngineBuild engine_build_for(const RunContext& ctx, const Json& st);
// Seconds the state poll has been failing without a success in between; 0 while it succeeds.
double cloud_stale_for(const RunShared& d);
// Whether the snapshot pauses the operator: a "paused_reason" that is not null or empty text.
bool snapshot_pauses(const Json& st);
// After this many seconds of failing polls the snapshot counts as stale: no new pair.
inline constexpr double CLOUD_STALE_AFTER = 15.0;
// The heartbeat body for the engine in `d` (members in the wire order).
Json heartbeat_record(const RunShared& d);
// Rounded to 2 decimals, halves as the decimal text of the binary value decides.
double round_cents(double v);

}  // namespace quorvane
