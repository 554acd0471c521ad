/*
 * Sends DevTools calls over the attached connection and turns a lost connection into one
 * reattachment and one retry. call takes an id, hands the request to CdpConnection and, on a loss,
 * drops the connection and asks the reattach callback for another. evaluate is built on call, and
 * DevtoolsReply::read then reduces the nested reply to a value or a typed error. request_once
 * shares the id counter but skips the recovery, so code that is itself attaching can use it
 * without starting another reattachment.
 */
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
  // A prefix test: Input.dispatchMouseEvent is refused while observing, Runtime.evaluate is not.
  // It comes before an id is taken.
  if (method.rfind("Input.", 0) == 0) refuse_when_observing(method);
  // Both attempts send this id. A reattachment may take later ids from the counter in between, so
  // the two do not clash on the new connection.
  const long long id = next_id_++;
  const Json p = params.is_null() ? Json::object() : params;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      // This type is not a CdpConnectionLost, so neither handler below catches it: a session that
      // is detached at the start fails at once, without trying to reattach.
      if (!conn_) throw DevtoolsConnectionLost("CDP não conectado");
      return conn_->request(id, method, p, session_id, REPLY_TIMEOUT_S);
    } catch (const CdpSystemError& e) {
      console_print("  [CDP] connection lost (" + e.kind() + ": " + e.what() + ") — reconectando…");
      drop();
      // A missing callback counts as a failed reattachment. The session was dropped first, so the
      // callback starts from a detached state.
      if (attempt == 1 && reattach_ && reattach_()) {
        console_print("  [CDP] reconectado, retry call");
        if (reconnect_listener_) reconnect_listener_(e.what());
        continue;
      }
      throw DevtoolsConnectionLost("CDP call failed after reconnect attempt: " + std::string(e.what()));
    } catch (const CdpConnectionLost& e) {
      console_print("  [CDP] ws error (" + std::string(e.what()) + ") — reconectando…");
      drop();
      if (attempt == 1 && reattach_ && reattach_()) {
        if (reconnect_listener_) reconnect_listener_(e.what());
        continue;
      }
      // Keeps the transport's exception type, where the branch above wraps the error in
      // DevtoolsConnectionLost. Either way the session is left detached.
      throw;
    }
  }
  throw std::logic_error("unreachable");
}

// A failure here does not drop the connection. If the socket was closed, the next call finds it so
// and starts the recovery.
Json DevtoolsSession::request_once(const std::string& method, const Json& params) {
  if (!conn_) throw DevtoolsConnectionLost("CDP não conectado");
  return conn_->request(next_id_++, method, params, std::nullopt, REPLY_TIMEOUT_S);
}

Json DevtoolsSession::evaluate(const std::string& expr, const std::optional<std::string>& session_id) {
  return call("Runtime.evaluate", Json{{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}},
              session_id);
}

std::string DevtoolsError::text() const {
  switch (kind) {
    case Kind::protocol:
      return "cdp_error: " + detail;
    case Kind::script_exception:
      return "js_exception: " + detail;
    case Kind::undefined:
      return "js returned undefined";
    case Kind::no_value:
      return "no value in result";
  }
  return "no value in result";
}

// The outer result is the protocol's envelope and the inner one describes the script's value:
// {"result":{"result":{"type":"number","value":7}}} reads as 7. With a value of 0 the same reply
// reads as no_value, because the value must be truthy.
DevtoolsReply DevtoolsReply::read(const Json& cdp_response) {
  DevtoolsReply r;
  // The message (or text) member of `obj`, "?" when it has none worth showing.
  const auto detail_of = [](const Json& obj, const char* key) {
    return obj.is_object() && obj.contains(key) && truthy(obj[key]) ? plain(obj[key]) : std::string("?");
  };
  if (cdp_response.is_object() && cdp_response.contains("error")) {
    r.error_ = DevtoolsError{DevtoolsError::Kind::protocol, detail_of(cdp_response["error"], "message")};
    return r;
  }
  const Json res =
      cdp_response.is_object() && cdp_response.contains("result") && cdp_response["result"].is_object()
          ? cdp_response["result"]
          : Json::object();
  // Tested before the value, since a failed evaluation can also carry an inner result that
  // describes the thrown object.
  if (res.contains("exceptionDetails") && truthy(res["exceptionDetails"])) {
    r.error_ =
        DevtoolsError{DevtoolsError::Kind::script_exception, detail_of(res["exceptionDetails"], "text")};
    return r;
  }
  const Json inner = res.contains("result") && res["result"].is_object() ? res["result"] : Json::object();
  // An undefined result has no value member, so it has to be told apart before the test for a
  // missing value.
  if (inner.contains("type") && inner["type"] == "undefined")
    r.error_ = DevtoolsError{DevtoolsError::Kind::undefined, ""};
  else if (!inner.contains("value") || !truthy(inner["value"]))
    r.error_ = DevtoolsError{DevtoolsError::Kind::no_value, ""};
  else
    r.value_ = inner["value"];
  return r;
}

Json DevtoolsReply::record() const {
  if (error_) return fail_record(error_->text());
  return value_;
}

}  // namespace quorvane
