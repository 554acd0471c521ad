// A stand-in for the browser's DevTools endpoint on port 9222, for the failures a real
// browser cannot be made to show on demand (a connection reset mid-request, a message that
// is not JSON, a refused request). It answers /json/version and /json over HTTP with one
// target, and serves that target's WebSocket one connection at a time; a policy decides
// what the peer does with each request.
//
// The process must hold Port9222Lock, and no browser may be listening.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plain_text.h"

namespace quorvane::test {

struct FakeReply {
  enum class Kind { Result, Error, NotJson, Reset, Close };
  Kind kind = Kind::Result;
  Json body = Json::object();  // the "result" or the "error" member

  static FakeReply result(Json r = Json::object()) { return {Kind::Result, std::move(r)}; }
  static FakeReply error(const std::string& message) {
    return {Kind::Error, Json{{"code", -32000}, {"message", message}}};
  }
  static FakeReply not_json() { return {Kind::NotJson, Json()}; }
  // The connection ends with a TCP reset.
  static FakeReply reset() { return {Kind::Reset, Json()}; }
  // The connection ends without a closing handshake.
  static FakeReply close() { return {Kind::Close, Json()}; }
};

class FakeDevTools {
 public:
  // `connection` counts the WebSocket connections from 1.
  using Policy = std::function<FakeReply(int connection, const Json& request)>;

  explicit FakeDevTools(Policy policy);
  ~FakeDevTools();
  FakeDevTools(const FakeDevTools&) = delete;
  FakeDevTools& operator=(const FakeDevTools&) = delete;

  // Every request received, as {"connection": n, "request": {...}}.
  Json received() const;
  // The methods received on one connection, in order.
  std::vector<std::string> methods_on(int connection) const;
  int connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::test
