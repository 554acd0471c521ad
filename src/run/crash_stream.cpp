#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_log.h"
#include "crash_event.h"
#include "crash_handler.h"
#include "day_progress.h"
#include "event_stream.h"
#include "pair_watch.h"
#include "workers.h"

namespace quorvane {

void handle_crash_events(RunContext& ctx, const std::vector<std::string>& payloads, bool stalled) {
  std::vector<CrashEvent> events;
  events.reserve(payloads.size());
  size_t newest = payloads.size();
  for (size_t i = 0; i < payloads.size(); ++i) {
    events.push_back(read_crash_event(payloads[i]));
    if (events.back().value) newest = i;
  }
  for (size_t i = 0; i < events.size(); ++i) {
    if (!events[i].value) {
      ctx.report(CrashEventInvalid{events[i].shown, events[i].reason});
      continue;
    }
    try {
      handle_crash(ctx, *events[i].value, !stalled && i == newest);
    } catch (const std::exception& e) {
      console_print(std::string("[sse parse] ") + e.what());
    }
    note_progress(ctx);
  }
}

namespace {

// Thrown out of the stream's reader to open it again at once.
struct StreamRebuild : std::exception {
  const char* what() const noexcept override { return "stall"; }
};

}  // namespace

void sse_loop(std::shared_ptr<RunContext> ctx) {
  const std::string url = ctx->cloud().stream_url();
  int ended_in_a_row = 0;  // server-ended streams that brought no event
  while (!ctx->stop->is_set()) {
    CrashStreamParser parser;
    const uint64_t stalls_before = ctx->stall_watch.stalls();
    std::vector<std::string> read_together;  // crash payloads of one read, oldest first
    auto on_line = [&](const std::string& line, bool more) {
      const auto payload = parser.feed(line);
      if (payload) {
        ended_in_a_row = 0;
        read_together.push_back(*payload);
      }
      if (more) return;
      const bool stalled = ctx->stall_watch.check_now() || ctx->stall_watch.stalls() != stalls_before;
      handle_crash_events(*ctx, read_together, stalled);
      read_together.clear();
      if (stalled) throw StreamRebuild();
    };
    // Between crashes, a pair out follows its game frame: a frame loaded anew gets the pair's
    // watchers again while the bets still fly.
    auto on_idle = [&] { keep_pair_watched(*ctx, true); };
    try {
      if (read_event_stream(url, *ctx->stop, on_line, SSE_IDLE_TIMEOUT, on_idle) == StreamEnd::Stopped) break;
      if (wait_before_reopening(*ctx, ended_in_a_row++)) break;
    } catch (const StreamRebuild&) {
      // The events read so far are handled; what the dead connections may still hold is not
      // worth waiting 60 s for.
      if (ctx->page) ctx->page->reattach_later();
      ctx->report(Fault{FaultKind::stream_reconnect, "parado", std::nullopt});
    } catch (const std::exception& e) {
      ctx->report(Fault{FaultKind::stream_reconnect, e.what(), SSE_RECONNECT_DELAY});
      std::this_thread::sleep_for(std::chrono::duration<double>(SSE_RECONNECT_DELAY));
    }
  }
}

}  // namespace quorvane
