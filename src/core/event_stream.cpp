/*
 * Reads a server-sent event stream through libcurl and passes it on line by line; a small parser
 * picks the data of crash events out of those lines. During the blocking transfer, the data
 * callback cuts the bytes into lines and the progress callback watches the stop flag and the time
 * without data. Both note in a shared StreamRead why they broke off, since libcurl itself only
 * reports an aborted transfer. Afterwards read_event_stream turns those notes into a return value
 * or an exception.
 */
#include "event_stream.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "http_client.h"
#include "plain_text.h"

namespace quorvane {

// Remembers the event name until the next data line uses it up. After "event: crash", the line
// "data: {}" returns "{}"; a second data line without a new event line returns nothing.
std::optional<std::string> CrashStreamParser::feed(const std::string& raw) {
  std::string line = raw;
  // The reader cuts at the line feed, so a CRLF ending leaves its carriage return here.
  if (!line.empty() && line.back() == '\r') line.pop_back();

  static const std::string kEvent = "event: ";
  static const std::string kData = "data: ";
  if (line.compare(0, kEvent.size(), kEvent) == 0) {
    event_ = trim(line.substr(kEvent.size()));
    return std::nullopt;
  }
  if (line.compare(0, kData.size(), kData) == 0) {
    const bool crash = event_ == "crash";
    event_.clear();
    if (crash) return line.substr(kData.size());
  }
  return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

// Everything the libcurl callbacks of one stream share with the reader.
struct StreamRead {
  const StopFlag* stop = nullptr;
  const std::function<void(const std::string&)>* on_line = nullptr;
  CURL* curl = nullptr;
  double idle_bound = 60.0;

  std::string pending;  // bytes after the last line feed seen
  bool status_checked = false;
  long bad_status = 0;
  bool stopped = false;
  bool idle_expired = false;
  std::exception_ptr line_failure;

  // Set when the transfer is prepared, so the time spent connecting counts as silence too.
  Clock::time_point last_byte = Clock::now();
  curl_off_t dl = 0;
};

bool success_status(long status) { return status >= 200 && status <= 299; }

size_t on_stream_data(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamRead*>(user);
  const size_t len = size * n;
  // The status is known by the first body bytes, so an error page is refused before any of it is
  // taken for stream lines.
  if (!s->status_checked) {
    s->status_checked = true;
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!success_status(status)) {
      s->bad_status = status;
      // Returning a count other than `len` makes libcurl abort the transfer.
      return 0;
    }
  }
  // A line may be split over calls: "da" stays pending, and once "ta: 1\n" arrives the line "data:
  // 1" is passed on.
  s->pending.append(data, len);

  size_t start = 0;
  for (;;) {
    const size_t nl = s->pending.find('\n', start);
    if (nl == std::string::npos) break;
    // Checked per line, as one chunk can hold many lines and each may take long to handle.
    if (s->stop->is_set()) {
      s->stopped = true;
      return 0;
    }
    const std::string line = s->pending.substr(start, nl - start);
    start = nl + 1;
    try {
      (*s->on_line)(line);
    } catch (...) {
      // A C++ exception must not unwind through libcurl's C code, so it is kept here and rethrown
      // after the transfer.
      s->line_failure = std::current_exception();
      return 0;
    }
  }
  s->pending.erase(0, start);
  return len;
}

// Called by libcurl several times a second, also while nothing arrives: the place to see
// the stop flag and a silent connection.
int on_stream_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* s = static_cast<StreamRead*>(user);
  if (s->stop->is_set()) {
    s->stopped = true;
    return 1;
  }
  const auto now = Clock::now();
  // A change in the byte count restarts the silence timer, whether or not the bytes complete a
  // line.
  if (dlnow != s->dl) {
    s->dl = dlnow;
    s->last_byte = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - s->last_byte).count() > s->idle_bound) {
    s->idle_expired = true;
    return 1;
  }
  return 0;
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  // An empty value, as in "k=", would match at every position and the loop would not end.
  if (what.empty()) return;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

// The stream address carries the key in its query: keep the address, the query and every
// query value out of any text that leaves this reader.
std::string redact(std::string text, const std::string& url) {
  // Goes from the longest text to the shortest: replacing a single value first would keep the
  // whole address or query from matching.
  replace_all(text, url, "<stream>");
  const auto q = url.find('?');
  if (q == std::string::npos) return text;
  std::string query = url.substr(q + 1);
  const auto hash = query.find('#');
  if (hash != std::string::npos) query.resize(hash);
  replace_all(text, query, "***");
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    const std::string pair = query.substr(pos, amp - pos);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) replace_all(text, pair.substr(eq + 1), "***");
    pos = amp + 1;
  }
  return text;
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

StreamEnd read_event_stream(const std::string& url, const StopFlag& stop,
                            const std::function<void(const std::string&)>& on_line, double idle_timeout) {
  if (stop.is_set()) return StreamEnd::Stopped;
  detail::curl_global_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw StreamError("could not start the stream request");
  CURL* c = curl.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: text/event-stream"));

  StreamRead s;
  // The callbacks use these pointers during curl_easy_perform, so what they point to must outlive
  // that call.
  s.stop = &stop;
  s.on_line = &on_line;
  s.curl = c;
  s.idle_bound = idle_timeout;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for time-outs, which is needed in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle_timeout * 1000));
  // No limit on the whole transfer, since a stream may stay open for hours; the progress callback
  // bounds the silence instead.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  // libcurl calls the progress function only when this is 0.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &s);

  const CURLcode rc = curl_easy_perform(c);

  // The callbacks' notes are read before `rc`, because their aborts also make `rc` an error and
  // would pass for a network failure.
  if (s.line_failure) std::rethrow_exception(s.line_failure);
  if (s.stopped) return StreamEnd::Stopped;
  if (s.bad_status) throw StreamError(http_status_text(static_cast<int>(s.bad_status)));
  if (rc != CURLE_OK) {
    if (s.idle_expired || rc == CURLE_OPERATION_TIMEDOUT) {
      throw StreamError("stream timed out: no data for " + seconds_text(idle_timeout) + " s");
    }
    throw StreamError(redact(errbuf[0] ? errbuf : curl_easy_strerror(rc), url));
  }

  // A reply without a body does not reach on_stream_data, so its status is checked here.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (!success_status(status)) throw StreamError(http_status_text(static_cast<int>(status)));

  // A last line that the server ended without a line feed.
  if (!s.pending.empty()) {
    if (stop.is_set()) return StreamEnd::Stopped;
    on_line(s.pending);
  }
  return StreamEnd::ServerEnded;
}

}  // namespace quorvane
