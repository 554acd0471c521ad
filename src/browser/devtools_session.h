// The DevTools session on the attached target: one connection, request ids, the retry after a
// lost connection, and the unwrapping of a script's reply. Knows nothing of the game.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cdp_connection.h"
#include "plain_text.h"

namespace quorvane {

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

  // Raises "CDP não conectado", "CDP call failed after reconnect attempt: {e}", the
  // ws-error failure itself, or any other failure unchanged.
  Json call(const std::string& method, const Json& params = Json::object(),
            const std::optional<std::string>& session_id = std::nullopt);
  Json evaluate(const std::string& expr, const std::optional<std::string>& session_id = std::nullopt);
  // The value a script's evaluation returned, or a failure record {ok: false, msg} saying what
  // came back instead.
  static Json extract_result(const Json& cdp_response);

 private:
  std::unique_ptr<CdpConnection> conn_;
  long long next_id_ = 1;
  bool observe_only_ = false;
  std::function<bool()> reattach_;
  std::function<void(const std::string&)> reconnect_listener_;
};

}  // namespace quorvane
