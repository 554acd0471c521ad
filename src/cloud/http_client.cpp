/*
 * Makes blocking HTTP requests with libcurl, one easy handle per call, and bounds both the size of
 * a reply and the wait for it. http_json sends the key and a JSON body, and accepts only a 2xx
 * reply that is valid UTF-8 and JSON; http_get returns whatever status and body came. Callbacks
 * can only abort a transfer, so they leave their reason in BoundedBody or IdleBound, and that is
 * read before libcurl's generic error code. The UTF-8 helpers share one sequence check.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "json_input.h"

namespace quorvane {
namespace detail {

void curl_global_once() {
  // Threads that make their first request together wait here until one of them has finished the
  // initialisation.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when ill-formed.
size_t utf8_sequence_length(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  const size_t left = s.size() - i;
  // Bounds-checked, so a sequence cut off by the end of the text is ill-formed rather than read
  // past it.
  auto cont = [&](size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms. C3 A9 gives 2; C3 41
  // gives 0.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    const unsigned char c1 = byte(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const unsigned char c1 = byte(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  // Reached by a stray continuation byte (80 to BF), C0, C1 and F5 to FF, none of which can start
  // a sequence.
  return 0;
}

}  // namespace

bool is_valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_prefix_lossy(const std::string& s, size_t max_chars) {
  std::string out;
  size_t chars = 0;
  // Counts characters, not bytes, so the cut never splits a sequence. Each bad byte counts as one
  // character.
  for (size_t i = 0; i < s.size() && chars < max_chars; ++chars) {
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      // U+FFFD stands in for one bad byte, and reading resumes at the next: C3 41 gives the
      // replacement character and then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace detail

std::string http_reason_phrase(int code) {
  static const std::pair<int, const char*> phrases[] = {
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto& [c, text] : phrases) {
    if (c == code) return text;
  }
  // Codes outside the table have no phrase; http_status_text then leaves out the colon.
  return "";
}

std::string http_status_text(int code) {
  const std::string reason = http_reason_phrase(code);
  // 404 gives "HTTP Error 404: Not Found"; 418, not in the table, gives "HTTP Error 418".
  return "HTTP Error " + std::to_string(code) + (reason.empty() ? "" : ": " + reason);
}

HttpStatusError::HttpStatusError(int code, const std::string& body)
    : HttpError(http_status_text(code)), code_(code), body_(body) {}

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The reply body read so far; past MAX_REPLY_BODY the transfer is given up.
struct BoundedBody {
  std::string text;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<BoundedBody*>(user);
  const size_t len = size * n;
  // The text never grows past the bound, so the subtraction cannot wrap. Comparing with the room
  // left also avoids overflow in a sum. A body of exactly MAX_REPLY_BODY bytes is accepted.
  if (len > MAX_REPLY_BODY - body->text.size()) {
    body->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  body->text.append(data, len);
  return len;
}

// Sets the body bound on a request: refused from its announced length when there is one,
// else once it has grown past the bound.
void bound_body(CURL* c, BoundedBody& body) {
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  // libcurl keeps this pointer: `body` must outlive the transfer.
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BODY));
}

bool body_too_large(CURLcode rc, const BoundedBody& body) {
  // A write error alone is not enough; the flag shows that append_body refused the data for its
  // size.
  return rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && body.too_large);
}

std::string too_large_text() {
  return "reply larger than " + std::to_string(MAX_REPLY_BODY / (1024 * 1024)) + " MB refused";
}

// Gives up when no byte has moved in either direction for `bound` seconds. The write
// callback is not called while a reply is silent, so this is where silence is noticed.
struct IdleBound {
  using Clock = std::chrono::steady_clock;
  // In seconds. It must stay the first member, since http_json_bounded sets it by position.
  double bound;
  Clock::time_point last = Clock::now();
  curl_off_t dl = 0;
  curl_off_t ul = 0;
  bool expired = false;
};

int idle_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* b = static_cast<IdleBound*>(user);
  const auto now = IdleBound::Clock::now();
  // Any change in either counter restarts the clock, so a slow transfer that keeps moving is not
  // cut off.
  if (dlnow != b->dl || ulnow != b->ul) {
    b->dl = dlnow;
    b->ul = ulnow;
    b->last = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - b->last).count() > b->bound) {
    b->expired = true;
    // A nonzero return makes libcurl abort. `expired` lets the caller report a timeout instead of
    // an abort by callback.
    return 1;
  }
  return 0;
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

void restrict_to_http(CURL* c) {
#if LIBCURL_VERSION_NUM >= 0x075500
  // The string form of this option needs libcurl 7.85.0 (0x075500); older ones take the bit mask.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
}

std::string curl_failure_text(CURLcode rc, const char* errbuf) {
  // The buffer holds the more specific text, but libcurl does not fill it for every error, hence
  // the fallback. Callers zero it first so that an untouched buffer reads as empty.
  if (errbuf && errbuf[0]) return errbuf;
  return curl_easy_strerror(rc);
}

// Being noreturn, it can end a path of a function that must return a value, as in the catch at the
// end of http_json_bounded.
[[noreturn]] void network_failure(const std::string& text) { throw HttpError(text); }

}  // namespace

namespace detail {

Json http_json_bounded(const std::string& method, const std::string& url, const std::string& api_key,
                       const std::optional<Json>& body, double timeout_seconds) {
  curl_global_once();
  CurlPtr curl(curl_easy_init());
  if (!curl) network_failure("could not start an HTTP request");
  CURL* c = curl.get();

  curl_slist* raw = nullptr;
  // curl_slist_append copies the text, so the temporary string may go away at once.
  raw = curl_slist_append(raw, ("x-api-key: " + api_key).c_str());
  raw = curl_slist_append(raw, "Content-Type: application/json");
  // A header name with nothing after the colon removes it: libcurl would otherwise add "Expect:
  // 100-continue" to larger bodies and wait for the server's go-ahead.
  raw = curl_slist_append(raw, "Expect:");
  SlistPtr headers(raw);

  BoundedBody body_read;
  // A reference, not a copy: it shows the body once the transfer has filled it.
  const std::string& reply = body_read.text;
  char errbuf[CURL_ERROR_SIZE] = {0};
  // The silence clock starts here, so connecting counts towards it.
  IdleBound idle{timeout_seconds};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  restrict_to_http(c);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  bound_body(c, body_read);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_seconds * 1000));
  // Progress calls are off by default; without this line idle_progress would never run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, idle_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &idle);

  // Declared outside the branch because CURLOPT_POSTFIELDS keeps only the pointer: the text has to
  // live until the transfer is over.
  std::string payload;
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (body) payload = to_json_text(*body);
    // The explicit size saves libcurl from measuring the text; without a body it is 0 and an empty
    // one is sent.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    // Changes only the method word; the body is still sent the way a POST sends it.
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // Size and silence are asked about first, since for both libcurl's own text would only speak
    // of a failed write or an aborted callback.
    if (body_too_large(rc, body_read)) network_failure(too_large_text());
    if (idle.expired || rc == CURLE_OPERATION_TIMEDOUT) {
      network_failure("timed out: no data for " + seconds_text(timeout_seconds) + " s");
    }
    network_failure(curl_failure_text(rc, errbuf));
  }

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Checked before the text is examined, so an error page that is not JSON still reaches the
  // caller as the exception's body. Redirects are not followed, so a 302 ends here too.
  if (status < 200 || status > 299) throw HttpStatusError(static_cast<int>(status), reply);

  if (!is_valid_utf8(reply)) network_failure("reply is not valid UTF-8 text");
  try {
    return parse_json_input(reply);
  } catch (const Json::exception& e) {
    // A parse failure becomes an HttpError, like the other failures of a request.
    network_failure(std::string("reply is not JSON: ") + e.what());
  }
}

}  // namespace detail

Json http_json(const std::string& method, const std::string& url, const std::string& api_key,
               const std::optional<Json>& body) {
  return detail::http_json_bounded(method, url, api_key, body, detail::HTTP_JSON_TIMEOUT);
}

HttpResponse http_get(const std::string& url, double timeout_seconds) {
  detail::curl_global_once();
  CurlPtr curl(curl_easy_init());
  if (!curl) throw HttpError("could not start an HTTP request");
  CURL* c = curl.get();

  HttpResponse res;
  BoundedBody body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const long ms = static_cast<long>(timeout_seconds * 1000);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  restrict_to_http(c);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  bound_body(c, body);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  // Bounds the whole request, unlike the silence bound of http_json: with a timeout of 5, a reply
  // that keeps moving but takes 8 s fails here and would pass there.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);

  const CURLcode rc = curl_easy_perform(c);
  if (body_too_large(rc, body)) throw HttpError(too_large_text());
  if (rc != CURLE_OK) throw HttpError(curl_failure_text(rc, errbuf));
  // The status is handed over unjudged: a 404 returns normally, with its body.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  res.body = std::move(body.text);
  return res;
}

}  // namespace quorvane
