// The simulator's HTTP server: cloud API and stream, house page, game frame and its API, control API.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "crash_stream_hub.h"
#include "plain_text.h"
#include "request_journal.h"
#include "tenant_store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvane::sim {

class GameHouse;

struct SimOptions {
  int port = 0;  // 0: any free port
  uint64_t seed = 1;
  bool fast = false;
  bool game = true;  // false: the round clock stays stopped
  Json tenants;      // the tenant file's content
};

class SimServer {
 public:
  explicit SimServer(const SimOptions& opts);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds 127.0.0.1 and starts serving; returns the port. Throws std::runtime_error when the
  // port cannot be bound.
  int start();
  // Ends every stream, stops the game clock and the server, and waits for them.
  void stop();

 private:
  void routes();
  void cloud_routes();
  void control_routes();
  void page_routes();
  void game_routes();
  static std::optional<int64_t> page_loaded_at(const httplib::Request& req);
  bool before_routing(const httplib::Request& req, httplib::Response& res);
  // The tenant of a cloud call, or an error reply already set.
  bool authorized(const httplib::Request& req, httplib::Response& res, const std::string& key,
                  std::string& tenant);
  std::string control_tenant(const httplib::Request& req) const;
  void emit_crash(double value, const Json& extra);
  // A round's crash event, sent after the cloud's lag (crash_delay_ms) by the delay thread.
  void emit_round_crash(double value, int64_t round_id);
  void delayed_emitter();

  SimOptions opts_;
  int port_ = 0;
  TenantStore tenants_;
  RequestJournal journal_;
  CrashStreamHub hub_;
  std::unique_ptr<GameHouse> game_;
  std::unique_ptr<httplib::Server> http_;
  std::thread listener_;
  std::atomic<bool> stopped_{false};
  // The cloud's lag on crash events: each round's event waits this long (0: sent at once).
  std::mutex delay_mu_;
  std::condition_variable delay_cv_;
  int64_t crash_delay_ms_ = 0;
  std::deque<std::tuple<std::chrono::steady_clock::time_point, double, int64_t>> delayed_;
  std::thread delay_thread_;
};

}  // namespace quorvane::sim
