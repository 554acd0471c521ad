// How long the crash handler's browser work takes in a real headless Chromium: one bare
// evaluation, the two panel programmings, and the two watcher armings that follow a crash.
// This is the time that must fit in the betting phase after each crash. Then, with the game
// running on the fast clock and the simulated cloud's crash stream: from a crash event read off
// the stream to the second watcher armed, as the user feels it.
//
//   build/bench/placement_bench [iterations]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "brave_controller.h"
#include "console_log.h"
#include "event_stream.h"
#include "http_client.h"
#include "sim_browser.h"
#include "test_util.h"

using namespace quorvane;
using namespace quorvane::test;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto pct = [&](double p) { return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))]; };
  std::printf("%-34s n=%-4zu median %7.2f ms   p90 %7.2f ms   max %7.2f ms\n", what, v.size(), pct(0.5),
              pct(0.9), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 30;
  Port9222Lock lock;
  set_console_sink([](const std::string&) {});  // the controller's progress lines

  SimProcess::Options opts;
  opts.game = false;  // the round stays in its betting phase
  SimBrowser house(opts);
  BraveController brave(house.sim().house_url("VOREDA"), Json::object());
  if (!brave.connect_target()) {
    std::fprintf(stderr, "no game frame\n");
    return 1;
  }

  // The bet clicks fire at once (jitter 0, the harshest: the page handles them while the
  // watchers are armed), then with the run's default delay of 400-1200 ms.
  for (auto [jmin, jmax] : {std::pair{0, 0}, std::pair{400, 1200}}) {
    std::vector<double> bare, panels, arms, total;
    for (int i = 0; i < iterations; ++i) {
      house.reset();
      auto t0 = Clock::now();
      brave.eval_js("1");
      bare.push_back(ms_since(t0));

      t0 = Clock::now();
      const PanelProgramming r0 = brave.set_panel(0, 1.0, 1.5, jmin, jmax);
      const PanelProgramming r1 = brave.set_panel(1, 1.0, 3.0, jmin, jmax);
      panels.push_back(ms_since(t0));
      auto t1 = Clock::now();
      brave.arm_cashouts({{0, 1.5, 1.0}, {1, 3.0, 1.0}});
      arms.push_back(ms_since(t1));
      total.push_back(ms_since(t0));
      if (!r0.ok || !r1.ok) {
        std::fprintf(stderr, "placement failed: %s | %s\n", r0.msg.value_or("?").c_str(),
                     r1.msg.value_or("?").c_str());
        return 1;
      }
      // Both bets reach the house before the next reset empties its ledger.
      SimProcess::wait_until([&] { return house.sim().ledger()["bets"].size() == 2; }, 5.0);
    }
    std::printf("bet clicks after %d-%d ms:\n", jmin, jmax);
    report("  Runtime.evaluate round trip", bare);
    report("  set_panel P0 + P1", panels);
    report("  arm_cashouts P0 + P1", arms);
    report("  placement + arming", total);
  }

  // Crash received -> second watcher armed, on the running game.
  house.sim().post("/control/game/config", Json{{"running", true},
                                                {"betting_ms", 1200},
                                                {"pause_ms", 300},
                                                {"growth", 0.002},
                                                {"start_balance", 100000.0}});
  house.sim().post("/control/game/reset_ledger");
  const std::string stream =
      house.sim().cloud_url() + "/api/v1/stream?api_key=" + SimProcess::default_api_key();
  const int rounds = std::max(5, iterations / 3);
  std::vector<double> felt;
  StopFlag stop;
  CrashStreamParser parser;
  try {
    read_event_stream(stream, stop, [&](const std::string& line) {
      if (!parser.feed(line)) return;
      const auto t0 = Clock::now();
      const PanelProgramming r0 = brave.set_panel(0, 1.0, 50.0, 0, 0);
      const PanelProgramming r1 = brave.set_panel(1, 1.0, 60.0, 0, 0);
      brave.arm_cashouts({{0, 50.0, 1.0}, {1, 60.0, 1.0}});
      if (r0.ok && r1.ok) felt.push_back(ms_since(t0));
      if (static_cast<int>(felt.size()) >= rounds) stop.set();
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash stream: %s\n", e.what());
  }
  if (!felt.empty()) report("crash received -> watchers armed", felt);
  return 0;
}
