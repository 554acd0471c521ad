/*
 * Serves the simulated cloud API, the control calls of the tests and the game pages over one HTTP
 * server on the loopback address. Requests first pass before_routing(), which journals them and
 * plays planned failures, and then go to handlers that mostly hand over to the tenant store, the
 * crash hub or the game. When the game's round crashes, its callback enters emit_round_crash(),
 * which publishes to the open cloud streams at once or queues the crash for a thread that sends it
 * later. start() must bind the port before its threads run, and stop() ends the producers and
 * streams before it waits for the listener.
 */
#include "sim_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "game_house.h"
#include "sim_web_assets.h"

namespace quorvane::sim {

namespace {

using httplib::Request;
using httplib::Response;
using Handler = std::function<void(const Request&, Response&)>;

void send_json(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(to_json_text(body), "application/json");
}

void send_error(Response& res, int status, const std::string& detail) {
  send_json(res, status, Json{{"detail", detail}});
}

// A request body as JSON; an empty body is an empty object.
Json json_body(const Request& req) {
  // A body of blanks alone counts as empty too.
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  try {
    return Json::parse(req.body);
  } catch (const nlohmann::json::exception&) {
    throw BadInput("the request body is not JSON");
  }
}

// Every handler answers a bad request with a 4xx and never lets an exception out.
Handler guarded(Handler h) {
  return [h = std::move(h)](const Request& req, Response& res) {
    try {
      h(req, res);
    } catch (const BadInput& e) {
      send_error(res, 400, e.what());
    } catch (const UnknownTenant& e) {
      send_error(res, 404, e.what());
    } catch (const nlohmann::json::exception& e) {
      // Covers a member whose type a handler didn't test before reading it, which is the client's
      // mistake. This clause has to precede std::exception, the base of the JSON exceptions, or
      // the answer would be a 500.
      send_error(res, 400, e.what());
    } catch (const std::exception& e) {
      send_error(res, 500, e.what());
    }
  };
}

// rfind with position 0 can match only at the start, so the rest of the string isn't searched.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Returns the text after the first "?" as it was sent, without decoding it.
std::string query_of(const Request& req) {
  const auto q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

Json headers_of(const Request& req) {
  Json out = Json::object();
  for (const auto& [name, value] : req.headers) {
    // httplib adds these entries to the headers itself; the client didn't send them.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Lower-case names let a test look a header up whatever case the client used. Of a header sent
    // more than once, only the last value met is kept.
    out[lower] = value;
  }
  return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` isn't replaced
  // again. `from` must not be empty, since that would match at each position without end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Returns null for an unknown code, and the page then shows the code itself as the name.
const char* house_name(const std::string& code) {
  if (code == "VOREDA") return "Voreda";
  if (code == "7K") return "7K Bet";
  return nullptr;
}

}  // namespace

SimServer::SimServer(const SimOptions& opts) : opts_(opts), tenants_(opts.tenants) {
  GameConfig cfg = opts.fast ? GameConfig::fast() : GameConfig();
  // With the game switched off the GameHouse is still created, so the routes that use game_ keep
  // working.
  cfg.running = opts.game;
  // The game reports each crash through this callback. It captures `this`, so the game must be
  // stopped before the server's members go away, which stop() sees to.
  game_ = std::make_unique<GameHouse>(
      cfg, opts.seed, [this](double value, int64_t round_id) { emit_round_crash(value, round_id); });
  http_ = std::make_unique<httplib::Server>();
  // Every open stream (the cloud's and each game page's) holds a pool thread.
  http_->new_task_queue = [] { return new httplib::ThreadPool(192); };
  // 1 << 20 is 1,048,576 bytes. This limit is why the raw stream call below can build longer lines
  // from a "filler" count.
  http_->set_payload_max_length(1 << 20);
  // In seconds. An idle connection occupies a pool thread, so it is let go soon.
  http_->set_keep_alive_timeout(2);
  routes();
}

// Does nothing more when the owner has already called stop().
SimServer::~SimServer() { stop(); }

int SimServer::start() {
  // For port 0 the system picks a port and port_ holds the one it chose; the house page needs that
  // number for the game's URL. A fixed port is bound in the condition below.
  port_ = opts_.port == 0 ? http_->bind_to_any_port("127.0.0.1") : opts_.port;
  if (port_ <= 0 || (opts_.port != 0 && !http_->bind_to_port("127.0.0.1", opts_.port)))
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(opts_.port));
  // Nothing runs before the port is bound, so a failed start leaves no thread behind to join.
  game_->start();
  delay_thread_ = std::thread([this] { delayed_emitter(); });
  // listen_after_bind() blocks until the server is stopped, so it gets its own thread.
  listener_ = std::thread([this] { http_->listen_after_bind(); });
  return port_;
}

void SimServer::stop() {
  // The first caller does the work and later calls return at once. The flag is also what ends the
  // emitter's loop and the page event streams.
  if (stopped_.exchange(true)) return;
  {
    // The emitter tests stopped_ while it holds this mutex. Taking it here keeps the notification
    // from falling between that test and the wait, where it would be lost and the join below would
    // hang.
    std::lock_guard<std::mutex> lk(delay_mu_);
    delay_cv_.notify_all();
  }
  // Joined before the hub shuts down, so no delayed crash is published after that. Crashes still
  // queued are dropped.
  if (delay_thread_.joinable()) delay_thread_.join();
  // Open cloud streams hold pool threads, and the listener returns only when those are done.
  // Ending the streams first lets the last join finish.
  hub_.shutdown();
  game_->stop();
  http_->stop();
  if (listener_.joinable()) listener_.join();
}

void SimServer::emit_crash(double value, const Json& extra) {
  // Comes before the publishing, so a client that reacts to the event by reading its state finds
  // the round already advanced.
  tenants_.advance_round();
  Json data{{"value", value}};
  // Members of `extra` are laid over the data, so one named "value" would replace the crash value.
  for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
  hub_.publish_crash(to_json_text(data));
}

void SimServer::emit_round_crash(double value, int64_t round_id) {
  {
    std::lock_guard<std::mutex> lk(delay_mu_);
    // With a delay of 3000 ms a crash at second 10 goes out at second 13. The due time is fixed
    // now, so changing the delay later doesn't move the crashes already queued.
    if (crash_delay_ms_ > 0) {
      delayed_.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(crash_delay_ms_),
                            value, round_id);
      delay_cv_.notify_all();
      return;
    }
  }
  // Reached with the mutex released, because publishing needs none of the state it guards.
  emit_crash(value, Json{{"round_id", round_id}});
}

// Sends queued crashes when they fall due. Each wait is followed by a new pass through the loop,
// which tests stopped_, the queue and the clock again, so early or needless wake-ups do no harm.
void SimServer::delayed_emitter() {
  std::unique_lock<std::mutex> lk(delay_mu_);
  while (!stopped_) {
    if (delayed_.empty()) {
      delay_cv_.wait(lk);
      continue;
    }
    // Only the front is looked at, so crashes leave in the order they came, even if a later one
    // has an earlier due time after the delay was shortened.
    const auto due = std::get<0>(delayed_.front());
    if (std::chrono::steady_clock::now() < due) {
      delay_cv_.wait_until(lk, due);
      continue;
    }
    const double value = std::get<1>(delayed_.front());
    const int64_t round_id = std::get<2>(delayed_.front());
    delayed_.pop_front();
    // Publishing happens without the lock so that the game's callback can queue the next crash
    // meanwhile. The entry was copied and removed first, so nothing refers to the queue while it
    // is open to others.
    lk.unlock();
    emit_crash(value, Json{{"round_id", round_id}});
    lk.lock();
  }
}

// Runs ahead of the routes. True means the answer is complete and no route is called; false lets
// the request go on.
bool SimServer::before_routing(const Request& req, Response& res) {
  const std::string& path = req.path;
  // An open page asks for these again and again. Recorded, they would push the requests a test
  // looks for out of the journal, which has a fixed size.
  const bool page_poll = path == "/game/api/events" || path == "/game/api/state";
  // Recorded before a fault is taken, so requests that get a faked failure show up in the journal
  // too.
  if ((starts_with(path, "/api/") || starts_with(path, "/game/api/")) && !page_poll)
    journal_.record(req.method, path, query_of(req), headers_of(req), req.body);
  // Control calls never meet a fault, so a test can always reach the call that clears them.
  if (starts_with(path, "/control/")) return false;
  auto fault = journal_.take_fault(path);
  if (!fault) return false;
  if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  // A fault with a delay alone: the request was held up and now gets its normal answer. It has
  // still used up one of the planned count.
  if (fault->status == 0) return false;
  send_error(res, fault->status, "simulated failure");
  return true;
}

// On false the refusal is already written to `res`, and the caller has only to return. `tenant` is
// set on success alone.
bool SimServer::authorized(const Request& req, Response& res, const std::string& key, std::string& tenant) {
  const int status = tenants_.authorize(key);
  if (status == 401) {
    send_error(res, 401, "invalid api key");
    return false;
  }
  if (status == 403) {
    send_error(res, 403, "auto_click_enabled is off for this tenant");
    return false;
  }
  tenant = key;
  return true;
}

std::string SimServer::control_tenant(const Request& req) const {
  return tenants_.resolve(req.has_param("api_key") ? req.get_param_value("api_key") : std::string());
}

void SimServer::routes() {
  http_->set_pre_routing_handler([this](const Request& req, Response& res) {
    return before_routing(req, res) ? httplib::Server::HandlerResponse::Handled
                                    : httplib::Server::HandlerResponse::Unhandled;
  });
  // A handler that wrote its own error body keeps it. This fills in the rest, such as the 404 for
  // a path without a route.
  http_->set_error_handler([](const Request&, Response& res) {
    if (res.body.empty()) send_error(res, res.status, res.status == 404 ? "not found" : "bad request");
  });
  // Catches what escapes handlers not wrapped in guarded(), such as the one for the game page.
  http_->set_exception_handler(
      [](const Request&, Response& res, std::exception_ptr) { send_error(res, 500, "internal error"); });
  cloud_routes();
  control_routes();
  page_routes();
  game_routes();
}

void SimServer::cloud_routes() {
  auto& s = *http_;
  // Wraps a handler so that it runs only for an accepted key, taken from the x-api-key header.
  // guarded() stands outermost and so also turns exceptions from the key check into answers.
  auto with_tenant = [this](std::function<void(const std::string&, const Request&, Response&)> fn) {
    return guarded([this, fn](const Request& req, Response& res) {
      std::string tenant;
      if (authorized(req, res, req.get_header_value("x-api-key"), tenant)) fn(tenant, req, res);
    });
  };
  s.Get("/api/v1/operator/state", with_tenant([this](const std::string& t, const Request&, Response& res) {
          send_json(res, 200, tenants_.state(t));
        }));
  s.Post("/api/v1/operator/state",
         with_tenant([this](const std::string& t, const Request& req, Response& res) {
           send_json(res, 200, tenants_.operator_change(t, json_body(req)));
         }));
  s.Get("/api/v1/me", with_tenant([this](const std::string& t, const Request&, Response& res) {
          send_json(res, 200, tenants_.me(t));
        }));
  s.Get("/api/v1/strategies", with_tenant([this](const std::string& t, const Request&, Response& res) {
          send_json(res, 200, tenants_.strategies(t));
        }));
  s.Post("/api/v1/operator/heartbeat",
         with_tenant([this](const std::string& t, const Request& req, Response& res) {
           send_json(res, 200, tenants_.heartbeat(t, json_body(req)));
         }));
  s.Get("/api/v1/zgap/state", with_tenant([this](const std::string& t, const Request&, Response& res) {
          send_json(res, 200, tenants_.zgap(t));
        }));
  s.Get("/api/v1/stream", guarded([this](const Request& req, Response& res) {
          std::string tenant;
          // Here the key comes from the query and not from the header.
          if (!authorized(req, res, req.get_param_value("api_key"), tenant)) return;
          // Subscribed before the answer begins, so a crash published from here on is meant for
          // this stream too. The last callback below unsubscribes when the response ends,
          // whichever side ended it.
          auto sub = hub_.subscribe();
          res.status = 200;
          res.set_header("Cache-Control", "no-cache");
          // httplib calls the provider over and over until it returns false or the sink is done.
          // The lambda is mutable because `first` must survive from one call to the next.
          res.set_chunked_content_provider(
              "text/event-stream",
              [this, sub, first = true](size_t, httplib::DataSink& sink) mutable {
                if (first) {
                  first = false;
                  // A line that starts with a colon is a comment in an event stream. Clients skip
                  // it, but it gets bytes to them before the first crash.
                  const std::string hello = ": connected\n\n";
                  return sink.write(hello.data(), hello.size());
                }
                std::string out;
                // The wait is short so that control returns to httplib several times a second,
                // where a closed connection or a stopping server can be noticed. Idle writes
                // nothing and is simply called again.
                switch (hub_.next(*sub, out, std::chrono::milliseconds(200))) {
                  case CrashStreamHub::Next::End:
                    return false;  // no closing chunk: the client sees the stream cut
                  case CrashStreamHub::Next::Finish:
                    // Writes the closing chunk, so the client sees a complete response, unlike the
                    // cut of End.
                    sink.done();
                    return true;
                  case CrashStreamHub::Next::Idle:
                    return true;
                  case CrashStreamHub::Next::Write:
                    return sink.write(out.data(), out.size());
                }
                return false;
              },
              [this, sub](bool) { hub_.unsubscribe(sub); });
        }));
}

void SimServer::control_routes() {
  auto& s = *http_;
  s.Get("/control/state", guarded([this](const Request& req, Response& res) {
          send_json(res, 200, tenants_.state(control_tenant(req)));
        }));
  s.Post("/control/state", guarded([this](const Request& req, Response& res) {
           send_json(res, 200, tenants_.merge_state(control_tenant(req), json_body(req)));
         }));
  s.Post("/control/strategies", guarded([this](const Request& req, Response& res) {
           const Json body = json_body(req);
           // A missing list, or a body that is no object, is passed on as null and left for
           // set_strategies() to judge.
           const Json list = body.is_object() && body.contains("strategies") ? body["strategies"] : Json();
           send_json(res, 200, tenants_.set_strategies(control_tenant(req), list));
         }));
  s.Post("/control/new_session", guarded([this](const Request& req, Response& res) {
           const auto t = control_tenant(req);
           tenants_.new_session(t);
           send_json(res, 200, tenants_.state(t));
         }));
  s.Get("/control/zgap", guarded([this](const Request& req, Response& res) {
          send_json(res, 200, tenants_.zgap(control_tenant(req)));
        }));
  s.Post("/control/zgap", guarded([this](const Request& req, Response& res) {
           send_json(res, 200, tenants_.set_zgap(control_tenant(req), json_body(req)));
         }));
  s.Post("/control/crash", guarded([this](const Request& req, Response& res) {
           const Json body = json_body(req);
           // contains() is false for a body that is no object, so an array or a bare number gets
           // this message too.
           if (!body.contains("value") || !body["value"].is_number())
             throw BadInput("\"value\" must be a number");
           // Goes straight out: the configured crash delay applies only to the game's own rounds.
           // The event has no "round_id", as it belongs to none of them.
           emit_crash(body["value"].get<double>(), Json::object());
           send_json(res, 200, Json{{"ok", true}, {"streams", hub_.open_streams()}});
         }));
  s.Get(
      "/control/stream", guarded([this](const Request&, Response& res) {
        send_json(res, 200, Json{{"open", hub_.open_streams()}, {"keepalive_ms", hub_.keepalive().count()}});
      }));
  s.Post(
      "/control/stream/config", guarded([this](const Request& req, Response& res) {
        const Json body = json_body(req);
        // value() returns a temporary, which the const reference keeps alive to the end of the
        // handler. For a body that is no object it throws, and guarded() answers 400.
        const Json& ka = body.value("keepalive_ms", Json());
        if (!ka.is_number_integer() || ka.get<int64_t>() < 10 || ka.get<int64_t>() > 3600000)
          throw BadInput("\"keepalive_ms\" must be a whole number of milliseconds, at least 10");
        hub_.set_keepalive(std::chrono::milliseconds(ka.get<int64_t>()));
        send_json(res, 200, Json{{"open", hub_.open_streams()}, {"keepalive_ms", hub_.keepalive().count()}});
      }));
  s.Post("/control/stream/crash_delay", guarded([this](const Request& req, Response& res) {
           const Json body = json_body(req);
           const Json ms = body.is_object() && body.contains("ms") ? body["ms"] : Json();
           if (!ms.is_number_integer() || ms.get<int64_t>() < 0 || ms.get<int64_t>() > 600000)
             throw BadInput("\"ms\" must be a whole number of milliseconds, 0 to 600000");
           // The game's callback reads the delay under the same mutex, from another thread.
           std::lock_guard<std::mutex> lk(delay_mu_);
           crash_delay_ms_ = ms.get<int64_t>();
           send_json(res, 200, Json{{"crash_delay_ms", crash_delay_ms_}});
         }));
  s.Post("/control/stream/raw", guarded([this](const Request& req, Response& res) {
           const Json body = json_body(req);
           if (!body.contains("text") || !body["text"].is_string())
             throw BadInput("\"text\" must be a string");
           // "filler": that many bytes of "x" after the text, then "after": a line longer than a
           // control request may carry.
           std::string text = body["text"].get<std::string>();
           if (body.contains("filler")) {
             // The unsigned test turns away negative and fractional counts before the size is
             // read. The limit, 64 << 20, is 67,108,864 bytes.
             if (!body["filler"].is_number_unsigned() || body["filler"].get<size_t>() > (64u << 20))
               throw BadInput("\"filler\" must be a byte count up to 64 MB");
             text.append(body["filler"].get<size_t>(), 'x');
             // "after" is used only together with "filler"; without it the text goes out alone.
             if (body.contains("after") && body["after"].is_string())
               text += body["after"].get<std::string>();
           }
           hub_.publish_raw(text);
           send_json(res, 200, Json{{"ok", true}, {"streams", hub_.open_streams()}});
         }));
  s.Post("/control/stream/drop", guarded([this](const Request&, Response& res) {
           // Counted first, so the reply tells how many streams were open when the call came.
           const size_t n = hub_.open_streams();
           hub_.drop_all();
           send_json(res, 200, Json{{"ok", true}, {"dropped", n}});
         }));
  s.Post("/control/stream/end", guarded([this](const Request& req, Response& res) {
           const Json body = json_body(req);
           long long ms = 0;
           if (body.contains("for_ms")) {
             if (!body["for_ms"].is_number_integer() || body["for_ms"].get<long long>() < 0 ||
                 body["for_ms"].get<long long>() > 600000)
               throw BadInput("\"for_ms\" must be a whole number in [0, 600000]");
             ms = body["for_ms"].get<long long>();
           }
           const size_t n = hub_.open_streams();
           hub_.finish_all(std::chrono::milliseconds(ms));
           send_json(res, 200, Json{{"ok", true}, {"ended", n}});
         }));
  // Plans a failure that before_routing() plays. With "path" "/api/v1/me", "status" 503 and
  // "count" 2, the next two requests there get a 503 and the third is answered normally.
  s.Post("/control/fail", guarded([this](const Request& req, Response& res) {
           const Json body = json_body(req);
           if (!body.contains("path") || !body["path"].is_string() || body["path"].get<std::string>().empty())
             throw BadInput("\"path\" must be a request path");
           RequestJournal::Fault f;
           int count = 1;
           auto int_member = [&](const char* k, int lo, int hi, int& out) {
             // An absent member leaves the default in place: no status, no delay, one request.
             if (!body.contains(k)) return;
             const Json& v = body[k];
             if (!v.is_number_integer() || v.get<int64_t>() < lo || v.get<int64_t>() > hi)
               throw BadInput(std::string("\"") + k + "\" is out of range");
             out = static_cast<int>(v.get<int64_t>());
           };
           int_member("status", 0, 599, f.status);
           int_member("delay_ms", 0, 120000, f.delay_ms);
           int_member("count", 1, 1000000, count);
           // The range check above lets 1 to 99 through, and those are no HTTP statuses.
           if (f.status != 0 && f.status < 100) throw BadInput("\"status\" must be an HTTP status");
           // With neither a status nor a delay the fault would be used up without any effect.
           if (f.status == 0 && f.delay_ms == 0) throw BadInput("give \"status\" and/or \"delay_ms\"");
           journal_.add_fault(body["path"].get<std::string>(), f, count);
           send_json(res, 200, Json{{"ok", true}});
         }));
  s.Post("/control/fail/clear", guarded([this](const Request&, Response& res) {
           journal_.clear_faults();
           send_json(res, 200, Json{{"ok", true}});
         }));
  s.Get("/control/requests", guarded([this](const Request& req, Response& res) {
          // Without "path" the parameter reads as empty, and list() then returns all kept
          // requests.
          send_json(res, 200, journal_.list(req.get_param_value("path")));
        }));
  s.Post("/control/requests/clear", guarded([this](const Request&, Response& res) {
           journal_.clear();
           send_json(res, 200, Json{{"ok", true}});
         }));
  s.Get("/control/heartbeats", guarded([this](const Request& req, Response& res) {
          send_json(res, 200, tenants_.heartbeats(control_tenant(req)));
        }));

  s.Get("/control/game/round",
        guarded([this](const Request&, Response& res) { send_json(res, 200, game_->round_info()); }));
  s.Get("/control/game/config",
        guarded([this](const Request&, Response& res) { send_json(res, 200, game_->config()); }));
  s.Post("/control/game/config", guarded([this](const Request& req, Response& res) {
           send_json(res, 200, game_->set_config(json_body(req)));
         }));
  s.Post("/control/game/next_crash", guarded([this](const Request& req, Response& res) {
           send_json(res, 200, game_->set_next_crashes(json_body(req)));
         }));
  s.Post("/control/game/hold", guarded([this](const Request& req, Response& res) {
           send_json(res, 200, game_->hold(json_body(req)));
         }));
  s.Post("/control/game/next_phase",
         guarded([this](const Request&, Response& res) { send_json(res, 200, game_->next_phase()); }));
  s.Get("/control/game/page",
        guarded([this](const Request&, Response& res) { send_json(res, 200, game_->page_view()["page"]); }));
  s.Post("/control/game/page", guarded([this](const Request& req, Response& res) {
           send_json(res, 200, game_->set_page(json_body(req)));
         }));
  s.Get("/control/game/ledger",
        guarded([this](const Request&, Response& res) { send_json(res, 200, game_->ledger()); }));
  s.Post("/control/game/deposit", guarded([this](const Request& req, Response& res) {
           send_json(res, 200, game_->deposit(json_body(req)));
         }));
  s.Post("/control/game/reset_ledger",
         guarded([this](const Request&, Response& res) { send_json(res, 200, game_->reset_ledger()); }));
}

void SimServer::page_routes() {
  auto& s = *http_;
  // The pattern admits only letters, digits, "_" and "-", which is why the code can go into the
  // HTML and the URL below without escaping.
  s.Get(R"(/house/([A-Za-z0-9_-]{1,32}))", guarded([this](const Request& req, Response& res) {
          const std::string code = req.matches[1];
          const char* name = house_name(code);
          std::string html(web::house_html);
          // ?game_after_ms=N: the game frame is added to the page N ms after it loads, as
          // when the player logs in and opens the game after the operator started.
          long game_after_ms = 0;
          if (req.has_param("game_after_ms")) {
            try {
              // Out-of-range numbers are pulled in and not refused: -5 becomes 0 and 900000
              // becomes 600000. Text that doesn't begin with a number throws and gets the 400.
              game_after_ms = std::clamp(std::stol(req.get_param_value("game_after_ms")), 0L, 600000L);
            } catch (const std::exception&) {
              send_json(res, 400, Json{{"detail", "game_after_ms must be a number of milliseconds"}});
              return;
            }
          }
          // Must run while the {{GAME_URL}} placeholder is still in the page, because the search
          // text contains it. The last replacement then fills in the URL under the new attribute
          // name, and the browser doesn't load the frame by itself.
          if (game_after_ms > 0)
            html = replace_all(html, " src=\"{{GAME_URL}}\"", " data-late-src=\"{{GAME_URL}}\"");
          html = replace_all(html, "{{GAME_AFTER_MS}}", std::to_string(game_after_ms));
          html = replace_all(html, "{{HOUSE_NAME}}", name ? name : code);
          html = replace_all(html, "{{HOUSE_CODE}}", code);
          html = replace_all(html, "{{GAME_URL}}",
                             "http://aviator-next.spribegaming.test:" + std::to_string(port_) +
                                 "/game/?currency=BRL&lang=pt&operator=" + code);
          res.set_content(html, "text/html; charset=utf-8");
        }));
  s.Get(R"(/house/([A-Za-z0-9_-]{1,32})/balance)", guarded([this](const Request&, Response& res) {
          send_json(res, 200, Json{{"balance", game_->ledger()["balance"]}});
        }));
  s.Get("/game", [](const Request&, Response& res) { res.set_redirect("/game/"); });
  s.Get("/game/", [this](const Request&, Response& res) {
    // Makes the browser fetch the page anew on each load, so a changed switch shows in the header
    // below after a reload.
    res.set_header("Cache-Control", "no-store");
    // This policy allows workers only from the page's own origin, so the browser refuses to start
    // one from a blob: URL.
    if (game_->no_blob_workers()) res.set_header("Content-Security-Policy", "worker-src 'self'");
    res.set_content(std::string(web::game_html), "text/html; charset=utf-8");
  });
  s.Get("/game/game.js", [](const Request&, Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(web::game_js), "text/javascript; charset=utf-8");
  });
  s.Get("/game/game.css", [](const Request&, Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(web::game_css), "text/css; charset=utf-8");
  });
  // An empty success, so that a browser asking for an icon doesn't run into a 404.
  s.Get("/favicon.ico", [](const Request&, Response& res) { res.status = 204; });
}

// When the page asking for its view was loaded (its "loaded" query member, ms since the epoch);
// none when absent or not a number.
std::optional<int64_t> SimServer::page_loaded_at(const httplib::Request& req) {
  if (!req.has_param("loaded")) return std::nullopt;
  try {
    size_t used = 0;
    const std::string text = req.get_param_value("loaded");
    const long long v = std::stoll(text, &used);
    // The whole text must be a number: "123abc" counts as none. Numbers that overflow throw and
    // end up the same way.
    if (used == text.size()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void SimServer::game_routes() {
  auto& s = *http_;
  // Makes a route from a GameHouse method. Refusals come back as a Reply with its own status,
  // while a malformed body throws and is answered by guarded().
  auto page_call = [this](GameHouse::Reply (GameHouse::*fn)(const Json&)) {
    return guarded([this, fn](const Request& req, Response& res) {
      const auto reply = ((*game_).*fn)(json_body(req));
      send_json(res, reply.status, reply.body);
    });
  };
  s.Post("/game/api/bet", page_call(&GameHouse::place_bet));
  // A bet placed by hand in the game, beside the operator's.
  s.Post("/control/game/manual_bet", page_call(&GameHouse::place_bet));
  s.Post("/game/api/cancel", page_call(&GameHouse::cancel_bet));
  s.Post("/game/api/cashout", page_call(&GameHouse::cashout));
  s.Get("/game/api/state", guarded([this](const Request& req, Response& res) {
          res.set_header("Cache-Control", "no-store");
          // A page that gives its load time gets the view made for that time, which may differ for
          // bets placed before it loaded; others get the plain view.
          const auto loaded = page_loaded_at(req);
          send_json(res, 200, loaded ? game_->page_view_since(*loaded) : game_->page_view());
        }));
  // The page's view of the game, pushed on every change and at least every 250 ms, at most
  // one message per 15 ms.
  s.Get("/game/api/events", [this](const Request& req, Response& res) {
    res.set_header("Cache-Control", "no-store");
    const auto loaded = page_loaded_at(req);
    // `seen` holds the version of the last view sent and `first` marks the opening call. Both live
    // in the lambda, so each stream has its own.
    res.set_chunked_content_provider("text/event-stream", [this, loaded, seen = uint64_t{0}, first = true](
                                                              size_t, httplib::DataSink& sink) mutable {
      using namespace std::chrono;
      if (first) {
        first = false;
        // Tells the browser to reconnect 300 ms after the stream breaks. The first view follows in
        // the same call, without waiting for a change.
        const std::string retry = "retry: 300\n\n";
        if (!sink.write(retry.data(), retry.size())) return false;
      } else {
        const uint64_t v = game_->wait_change(seen, milliseconds(250));
        // stop() doesn't reach these streams through the hub. They notice the flag here, after at
        // most one wait, and free their pool thread.
        if (stopped_) return false;
        // The view is read after this pause, so a burst of changes goes out as one message. When
        // the wait merely timed out, there is nothing to gather and no pause.
        if (v != seen) std::this_thread::sleep_for(milliseconds(15));
      }
      Json view = loaded ? game_->page_view_since(*loaded) : game_->page_view();
      // Taken from the view and not from `v`: if the wait returned 12 and the view already holds
      // 14, changes 13 and 14 have been sent and must not trigger another message.
      seen = view["v"].get<uint64_t>();
      const std::string msg = "data: " + to_json_text(view) + "\n\n";
      return sink.write(msg.data(), msg.size());
    });
  });
}

}  // namespace quorvane::sim
