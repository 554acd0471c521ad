// DevTools request framing over one WebSocket (Boost.Beast), apart from any reconnect
// policy. Used by BraveController and, on a connection of its own, by the diagnostic.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "plain_text.h"

namespace quorvane {

// The socket reported an operating-system-level error (broken pipe, reset, refused,
// aborted, ...): the connection is lost.
class CdpSystemError : public std::runtime_error {
 public:
  CdpSystemError(std::error_code ec, const std::string& what) : std::runtime_error(what), ec_(ec) {}
  const std::error_code& code() const { return ec_; }
  // Name of the error's kind, e.g. "BrokenPipeError", "ConnectionResetError".
  std::string kind() const;

 private:
  std::error_code ec_;
};

// Any other WebSocket failure (closed by the peer, time-out, protocol error).
class CdpWsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The WebSocket is gone: closed by the browser, ended, or closed here after a time-out. The
// connection must be opened again.
class CdpConnectionLost : public CdpWsError {
 public:
  using CdpWsError::CdpWsError;
};

// Largest DevTools message read; a longer one ends the connection (as `CdpConnectionLost`).
inline constexpr size_t MAX_CDP_MESSAGE = 8 * 1024 * 1024;

class CdpConnection {
 public:
  // Opens ws://host:port/path announcing `origin`, bounded by `timeout_s` seconds.
  // Throws CdpSystemError / CdpWsError / std::runtime_error.
  static std::unique_ptr<CdpConnection> open(const std::string& ws_url, const std::string& origin,
                                             double timeout_s);
  ~CdpConnection();

  // Sends {"id","method","params"[,"sessionId"]} and reads messages until the one whose
  // "id" equals `id`; everything else is discarded. The whole wait is bounded by
  // `timeout_s`; running out closes the socket and throws CdpWsError("... timed out;
  // connection closed"). A message that is not JSON (or nested deeper than MAX_JSON_DEPTH)
  // throws std::runtime_error; one over MAX_CDP_MESSAGE closes the socket and throws CdpWsError.
  Json request(long long id, const std::string& method, const Json& params,
               const std::optional<std::string>& session_id, double timeout_s);

  // Best-effort close; never throws.
  void close() noexcept;

  // Whether an "Inspector.targetCrashed" event has passed by (the target's renderer is gone;
  // it needs "Inspector.enable").
  bool target_crashed() const;

 private:
  CdpConnection();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One DevTools message read while a request waits for the reply with `id`.
struct CdpMessage {
  std::optional<Json> reply;    // the message, when it is that reply
  bool target_crashed = false;  // it is the event "Inspector.targetCrashed"
};
// Throws std::runtime_error naming `method` when the text is not JSON or nests too deep.
CdpMessage read_cdp_message(std::string_view text, long long id, const std::string& method);

// The request object, members in order: "id", "method", "params", and "sessionId" only
// when given.
Json cdp_request_frame(long long id, const std::string& method, const Json& params,
                       const std::optional<std::string>& session_id);

}  // namespace quorvane
