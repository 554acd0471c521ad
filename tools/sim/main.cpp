// quorvane-sim: the simulated Quorvane Cloud, betting house and game (see README.md).
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console_log.h"
#include "crash_file.h"
#include "crash_points.h"
#include "sim_args.h"
#include "sim_server.h"
#include "tenant_store.h"

namespace {

using quorvane::console_print;
using quorvane::Json;

// The tenant used when no file is given (the same one the tests start with).
Json builtin_tenants() {
  return Json::parse(R"({"tenants": [{
    "api_key": "qvo_test_0123456789abcdefghijklmnop",
    "auto_click_enabled": true,
    "client_name": "Cliente Teste", "client_id": 42,
    "state": {"enabled": true, "paused_reason": null, "strategy": "S1", "unit_brl": 1.0,
              "house": "VOREDA", "jitter_min_ms": 50, "jitter_max_ms": 150},
    "strategies": [{"code": "S1", "schedule": [
      {"b1_stake": 1, "b1_target": 1.5, "b2_stake": 1, "b2_target": 3.0},
      {"b1_stake": 2, "b1_target": 1.5, "b2_stake": 2, "b2_target": 3.0}]}],
    "zgap": {"color": "green", "z": 1.2}}]})");
}

}  // namespace

int main(int argc, char** argv) {
  quorvane::sim::SimArgs args;
  // argv[0] is left out, as parse_sim_args() expects. A refusal ends the program before any file
  // is opened.
  const std::string refusal =
      quorvane::sim::parse_sim_args(std::vector<std::string>(argv + 1, argv + argc), args);
  if (!refusal.empty()) {
    console_print(refusal);
    return 2;
  }
  quorvane::sim::SimOptions opts;
  opts.port = args.port;
  opts.seed = args.seed;
  opts.fast = args.fast;
  opts.game = args.game;
  const std::string& tenants_path = args.tenants_path;
  // Recorded crash points, played in order before the seeded draws take over.
  for (const std::string& file : args.crashes) {
    try {
      // Points from several files form one list in command-line order. They are rounded down and
      // then capped at MAX_CRASH_POINT, and the list is complete before the server, and with it
      // the game, is created.
      for (double v : quorvane::read_crash_file(file))
        quorvane::sim::recorded_crash_points().push_back(
            std::min(quorvane::sim::floor2(v), quorvane::sim::MAX_CRASH_POINT));
    } catch (const quorvane::BadCrashFile& e) {
      console_print(std::string("--crashes: ") + e.what());
      return 2;
    }
  }

  if (tenants_path.empty()) {
    opts.tenants = builtin_tenants();
  } else {
    std::ifstream in(tenants_path);
    if (!in) {
      console_print("não consegui ler " + tenants_path);
      return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    try {
      // Only the JSON syntax is tested here. Content that the tenant store rejects surfaces as
      // BadInput when the server is built below.
      opts.tenants = Json::parse(ss.str());
    } catch (const std::exception& e) {
      console_print("arquivo de tenants inválido: " + std::string(e.what()));
      return 2;
    }
  }

  // Signals are taken by this thread alone (sigwait below); every thread started later
  // inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before server.start(), which creates threads: one started earlier would still take
  // SIGINT or SIGTERM with its default effect and end the process without server.stop().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  try {
    quorvane::sim::SimServer server(opts);
    const int port = server.start();
    // Printed once the port is bound, so whoever waits for this line can connect. It carries the
    // real port, also when 0 was asked for.
    console_print("SIM_READY port=" + std::to_string(port));
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  } catch (const quorvane::sim::BadInput& e) {
    // Bad tenants end with status 2, like bad arguments; other failures, such as a port that can't
    // be bound, end with 1.
    console_print(std::string("arquivo de tenants inválido: ") + e.what());
    return 2;
  } catch (const std::exception& e) {
    console_print(std::string("erro: ") + e.what());
    return 1;
  }
  return 0;
}
