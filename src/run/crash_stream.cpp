#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_log.h"
#include "crash_handler.h"
#include "event_stream.h"
#include "workers.h"

namespace quorvane {

double parse_crash_value(const std::string& payload) {
  const Json data = Json::parse(payload);
  if (!data.is_object()) throw std::runtime_error("evento crash sem objeto: " + payload);
  auto it = data.find("value");
  if (it == data.end()) return 0.0;
  if (!it->is_number()) throw std::runtime_error("evento crash com value inválido: " + to_json_text(*it));
  return it->get<double>();
}

namespace {

// Thrown out of the stream's reader to open it again at once.
struct StreamRebuild : std::exception {
  const char* what() const noexcept override { return "stall"; }
};

// The crash events of one read, oldest first: all are settled and counted in order, only
// the newest may lead to a pair, and none when the process stood still before the read.
void handle_read_together(RunContext& ctx, const std::vector<std::string>& payloads, bool stalled) {
  for (size_t i = 0; i < payloads.size(); ++i) {
    try {
      handle_crash(ctx, parse_crash_value(payloads[i]), !stalled && i + 1 == payloads.size());
    } catch (const std::exception& e) {
      console_print(std::string("[sse parse] ") + e.what());
    }
  }
}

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
      handle_read_together(*ctx, read_together, stalled);
      read_together.clear();
      if (stalled) throw StreamRebuild();
    };
    try {
      if (read_event_stream(url, *ctx->stop, on_line, SSE_IDLE_TIMEOUT) == StreamEnd::Stopped) break;
      if (wait_before_reopening(*ctx, ended_in_a_row++)) break;
    } catch (const StreamRebuild&) {
      // The events read so far are handled; what the dead connections may still hold is not
      // worth waiting 60 s for.
      if (ctx->page) ctx->page->reattach_later();
      if (ctx->journal) ctx->journal->event("stream_reconnect", "parado");
    } catch (const std::exception& e) {
      console_print("[sse] reconectando em " + std::to_string(static_cast<int>(SSE_RECONNECT_DELAY)) + "s (" +
                    e.what() + ")");
      if (ctx->journal) ctx->journal->event("stream_reconnect", e.what());
      std::this_thread::sleep_for(std::chrono::duration<double>(SSE_RECONNECT_DELAY));
    }
  }
}

}  // namespace quorvane
