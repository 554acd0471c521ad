// The cloud's request function and a plain HTTP GET, both on libcurl.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "plain_text.h"

namespace quorvane {

// Any failure of a request that is not an HTTP error status: no connection, name
// resolution, TLS, time-out, a body that is not UTF-8 or not JSON. Never carries the key.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply with a status outside 200..299. what() is "HTTP Error {code}: {reason}".
class HttpStatusError : public HttpError {
 public:
  HttpStatusError(int code, const std::string& body);
  int code() const { return code_; }
  const std::string& body() const { return body_; }

 private:
  int code_;
  std::string body_;
};

// One JSON call to the cloud: headers "x-api-key" and "Content-Type: application/json" on
// every call, a 15 s bound on connecting and on every wait for data, no retry.
// On an error status prints "  HTTP {code}: {first 200 chars of body}" and throws
// HttpStatusError; on any other failure prints "  network: {e}" and throws HttpError.
// `method` is "GET" or "POST"; GET sends no body.
Json http_json(const std::string& method, const std::string& url, const std::string& api_key,
               const std::optional<Json>& body = std::nullopt);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Plain GET with no extra headers and one time-out for the whole request. Throws HttpError
// on transport failure; any status is returned. Prints nothing.
HttpResponse http_get(const std::string& url, double timeout_seconds);

}  // namespace quorvane
