#include "devtools_session.h"

#include <stdexcept>

#include "console_log.h"
#include "record_members.h"

namespace quorvane {

namespace {

using record::truthy;

Json fail_record(const std::string& msg) { return Json{{"ok", false}, {"msg", msg}}; }

}  // namespace

void DevtoolsSession::refuse_when_observing(const std::string& what) const {
  if (observe_only_) throw std::logic_error("ensaio: " + what + " bloqueado");
}

void DevtoolsSession::attach(std::unique_ptr<CdpConnection> conn) {
  if (conn_) conn_->close();
  conn_ = std::move(conn);
}

void DevtoolsSession::drop() noexcept {
  if (conn_) conn_->close();
  conn_.reset();
}

Json DevtoolsSession::call(const std::string& method, const Json& params,
                           const std::optional<std::string>& session_id) {
  if (method.rfind("Input.", 0) == 0) refuse_when_observing(method);
  const long long id = next_id_++;
  const Json p = params.is_null() ? Json::object() : params;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      if (!conn_) throw std::runtime_error("CDP não conectado");
      return conn_->request(id, method, p, session_id, REPLY_TIMEOUT_S);
    } catch (const CdpSystemError& e) {
      console_print("  [CDP] connection lost (" + e.kind() + ": " + e.what() + ") — reconectando…");
      drop();
      if (attempt == 1 && reattach_ && reattach_()) {
        console_print("  [CDP] reconectado, retry call");
        if (reconnect_listener_) reconnect_listener_(e.what());
        continue;
      }
      throw std::runtime_error("CDP call failed after reconnect attempt: " + std::string(e.what()));
    } catch (const CdpConnectionLost& e) {
      console_print("  [CDP] ws error (" + std::string(e.what()) + ") — reconectando…");
      drop();
      if (attempt == 1 && reattach_ && reattach_()) {
        if (reconnect_listener_) reconnect_listener_(e.what());
        continue;
      }
      throw;
    }
  }
  throw std::logic_error("unreachable");
}

Json DevtoolsSession::evaluate(const std::string& expr, const std::optional<std::string>& session_id) {
  return call("Runtime.evaluate", Json{{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}},
              session_id);
}

Json DevtoolsSession::extract_result(const Json& cdp_response) {
  if (cdp_response.is_object() && cdp_response.contains("error")) {
    const Json& err = cdp_response["error"];
    std::string message = "?";
    if (err.is_object() && err.contains("message") && truthy(err["message"])) message = plain(err["message"]);
    return fail_record("cdp_error: " + message);
  }
  Json res = cdp_response.is_object() && cdp_response.contains("result") && cdp_response["result"].is_object()
                 ? cdp_response["result"]
                 : Json::object();
  if (res.contains("exceptionDetails") && truthy(res["exceptionDetails"])) {
    const Json& details = res["exceptionDetails"];
    std::string text = "?";
    if (details.is_object() && details.contains("text") && truthy(details["text"]))
      text = plain(details["text"]);
    return fail_record("js_exception: " + text);
  }
  Json inner = res.contains("result") && res["result"].is_object() ? res["result"] : Json::object();
  if (inner.is_object() && inner.contains("type") && inner["type"] == "undefined")
    return fail_record("js returned undefined");
  if (!inner.contains("value") || !truthy(inner["value"])) return fail_record("no value in result");
  return inner["value"];
}

}  // namespace quorvane
