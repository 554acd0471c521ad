/*
 * Asks the local DevTools endpoint over HTTP which targets it shows, tells game frames by markers
 * in their addresses, and can look once inside such a frame. The fetchers accept a 2xx status and
 * parse the body as JSON; what they cannot use, they throw. The probe works over a short-lived
 * WebSocket of its own, so the session's connection and request ids are not involved.
 */
#include "devtools_targets.h"

#include <memory>
#include <stdexcept>

#include "cdp_connection.h"
#include "http_client.h"
#include "json_input.h"
#include "page_library.h"
#include "page_scripts.h"
#include "settings.h"

namespace quorvane {

namespace {

// The balance the quick look reads when the map has none: it does not know the house.
constexpr const char* ANY_BALANCE = "[class*=\"balance\"]";
constexpr double PROBE_REPLY_TIMEOUT_S = 5.0;

}  // namespace

std::string devtools_base_url() { return "http://127.0.0.1:" + std::to_string(CDP_PORT); }

Json get_devtools_json(const std::string& url, double timeout_s) {
  HttpResponse res = http_get(url, timeout_s);
  if (res.status < 200 || res.status > 299) throw HttpStatusError(static_cast<int>(res.status), res.body);
  return parse_json_input(res.body);
}

Json fetch_devtools_targets(double timeout_s) {
  const HttpResponse r = http_get(devtools_base_url() + "/json", timeout_s);
  if (r.status < 200 || r.status > 299) throw std::runtime_error("HTTP " + std::to_string(r.status));
  Json targets = parse_json_input(r.body);
  if (!targets.is_array()) throw std::runtime_error("resposta não é uma lista de alvos");
  return targets;
}

bool is_game_url(const std::string& url) {
  for (const char* marker : PROVIDER_HOST_MARKERS)
    if (url.find(marker) != std::string::npos) return true;
  return false;
}

Json probe_game_frame(const std::string& ws_url, const PageMap& map) {
  const std::unique_ptr<CdpConnection> conn = CdpConnection::open(ws_url, CDP_WS_ORIGIN, 5.0);
  const std::string balance = map.selector("balance").empty() ? ANY_BALANCE : map.selector("balance");
  const std::string script = script_call(js::frame_probe_script, Json{{"balance", balance}});
  Json reply;
  try {
    conn->request(1, "Runtime.enable", Json::object(), std::nullopt, PROBE_REPLY_TIMEOUT_S);
    // The map's script piece and the probe call are sent as one expression, so the definitions are
    // in place when the call runs.
    reply = conn->request(2, "Runtime.evaluate",
                          Json{{"expression", map.script_piece() + "\n" + script}, {"returnByValue", true}},
                          std::nullopt, PROBE_REPLY_TIMEOUT_S);
  } catch (...) {
    conn->close();
    throw;
  }
  conn->close();
  const Json* v = &reply;
  // Steps down through result, result and value. If a level is missing, as when the script threw,
  // the answer is an empty object and not an exception.
  for (const char* key : {"result", "result", "value"}) {
    if (!v->is_object() || !v->contains(key)) return Json::object();
    v = &(*v)[key];
  }
  return v->is_object() ? *v : Json::object();
}

}  // namespace quorvane
