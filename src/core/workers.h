// The run's background workers. Each runs on a detached thread that holds a reference to
// the context, waits on the stop flag between iterations and never ends on a failure.
#pragma once

#include <memory>

#include "run_context.h"

namespace quorvane {

void state_poll_loop(std::shared_ptr<RunContext> ctx);
void heartbeat_loop(std::shared_ptr<RunContext> ctx);
void auto_reset_daily_loop(std::shared_ptr<RunContext> ctx);
void sse_loop(std::shared_ptr<RunContext> ctx);  // crash_handler.cpp

// Starts, in order: state poll, heartbeat, crash stream, daily reset.
void start_workers(std::shared_ptr<RunContext> ctx);

}  // namespace quorvane
