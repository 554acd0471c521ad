// The cloud's request function and a plain HTTP GET, both on libcurl.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "plain_text.h"

namespace quorvane {

// Largest reply body accepted (error replies included); a longer reply is a failure.
inline constexpr size_t MAX_REPLY_BODY = 8 * 1024 * 1024;

// Any failure of a request that is not an HTTP error status: no connection, name
// resolution, TLS, time-out, a body over MAX_REPLY_BODY, not UTF-8 or not JSON (or nested
// deeper than MAX_JSON_DEPTH). Never carries the key.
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
// Prints nothing: on an error status throws HttpStatusError, on any other failure HttpError;
// whoever handles the failure prints its line first (request_failure.h).
// `method` is "GET" or "POST"; GET sends no body.
Json http_json(const std::string& method, const std::string& url, const std::string& api_key,
               const std::optional<Json>& body = std::nullopt);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Plain GET with no extra headers and one time-out for the whole request. Throws HttpError
// on transport failure and on a body over MAX_REPLY_BODY; any status is returned. Prints nothing.
HttpResponse http_get(const std::string& url, double timeout_seconds);

// Standard reason phrase of an HTTP status code ("Unauthorized" for 401); empty if unknown.
std::string http_reason_phrase(int code);
// "HTTP Error {code}: {reason}" ("HTTP Error {code}" when the code has no standard reason).
std::string http_status_text(int code);

namespace detail {

// Bound on connecting and on every wait for data of http_json.
inline constexpr double HTTP_JSON_TIMEOUT = 15.0;

// http_json with its time-out given; http_json calls it with HTTP_JSON_TIMEOUT.
Json http_json_bounded(const std::string& method, const std::string& url, const std::string& api_key,
                       const std::optional<Json>& body, double timeout_seconds);

// curl_global_init, once per process, from whichever thread comes first.
void curl_global_once();

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(const std::string& s);

// Decodes `s` as UTF-8, each ill-formed sequence replaced by U+FFFD, and keeps at most
// `max_chars` code points.
std::string utf8_prefix_lossy(const std::string& s, size_t max_chars);

}  // namespace detail

}  // namespace quorvane
