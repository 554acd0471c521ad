// The DevTools session on the attached target: one connection, request ids, the retry after a
// lost connection, and the unwrapping of a script's reply. Knows nothing of the game.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cdp_connection.h"
#include "plain_text.h"

namespace quorvane {

// The session has no connection to call on: none was made ("CDP não conectado"), or it was lost
// and could not be made again ("CDP call failed after reconnect attempt: ..."). A connection lost
// again right after it was made again is the transport's own CdpConnectionLost.
class DevtoolsConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a script's evaluation gave in place of a value.
struct DevtoolsError {
  enum class Kind {
    protocol,          // the DevTools refused the call ("error" in the reply)
    script_exception,  // the script threw, or its promise was rejected
    undefined,         // the script returned nothing
    no_value,          // the reply holds no value (or a false, zero or empty one)
  };
  Kind kind;
  // The protocol's message or the exception's text as the DevTools gave them; "?" when none.
  std::string detail;

  // The words the run's lines and journal show for it: "cdp_error: {detail}",
  // "js_exception: {detail}", "js returned undefined", "no value in result".
  std::string text() const;
};

// A reply of the session to a script: the value it returned, or the typed error in its place.
class DevtoolsReply {
 public:
  // Reads a Runtime.evaluate reply as the DevTools sent it.
  static DevtoolsReply read(const Json& cdp_response);

  bool ok() const { return !error_; }
  // The script's value; null when !ok().
  const Json& value() const { return value_; }
  const std::optional<DevtoolsError>& error() const { return error_; }
  // The value, or in its place the failure record {ok: false, msg: error().text()} that the
  // readers of page records (page_results.h) take for an answer that commits to nothing.
  Json record() const;

 private:
  Json value_;
  std::optional<DevtoolsError> error_;
};

class DevtoolsSession {
 public:
  // Seconds a request waits for its reply.
  static constexpr double REPLY_TIMEOUT_S = 5.0;

  // Attaches again after the connection was lost (the game frame's owner does it); true when
  // a connection is back.
  void set_reattach(std::function<bool()> reattach) { reattach_ = std::move(reattach); }
  // Called after the connection was lost and made again, with what broke it.
  void set_reconnect_listener(std::function<void(const std::string& why)> listener) {
    reconnect_listener_ = std::move(listener);
  }
  // Observe only: every "Input." call, and every script that acts, throws instead.
  void set_observe_only(bool on) { observe_only_ = on; }
  bool observe_only() const { return observe_only_; }
  // Throws when observing only: `what` would have acted on the game.
  void refuse_when_observing(const std::string& what) const;

  // Takes `conn` as the session's connection, closing the one before.
  void attach(std::unique_ptr<CdpConnection> conn);
  // Closes the connection (ignoring any failure) and leaves the session detached.
  void drop() noexcept;
  bool attached() const { return conn_ != nullptr; }
  // The attached connection, for the frame's own checks; null while detached.
  CdpConnection* connection() const { return conn_.get(); }
  long long next_id() const { return next_id_; }
  long long take_id() { return next_id_++; }

  // The reply as the DevTools sent it. Throws DevtoolsConnectionLost, the transport's
  // CdpConnectionLost when the connection made again is lost too, or any other failure unchanged.
  Json call(const std::string& method, const Json& params = Json::object(),
            const std::optional<std::string>& session_id = std::nullopt);
  // One request on the attached connection as it is, without the reconnect; throws as the
  // transport does (the frame's own checks and set-up, which must not attach elsewhere).
  Json request_once(const std::string& method, const Json& params = Json::object());
  // Runtime.evaluate of `expr` (awaiting its promise), as the DevTools replied.
  Json evaluate(const std::string& expr, const std::optional<std::string>& session_id = std::nullopt);
  // The same, read: the script's value or the typed error in its place.
  DevtoolsReply run(const std::string& expr) { return DevtoolsReply::read(evaluate(expr)); }
  // The value of a reply, or its failure record (DevtoolsReply::record).
  static Json extract_result(const Json& cdp_response) { return DevtoolsReply::read(cdp_response).record(); }

 private:
  std::unique_ptr<CdpConnection> conn_;
  long long next_id_ = 1;
  bool observe_only_ = false;
  std::function<bool()> reattach_;
  std::function<void(const std::string&)> reconnect_listener_;
};

}  // namespace quorvane
