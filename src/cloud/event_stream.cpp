/*
 * Reads a long-lived HTTP reply with libcurl and hands its lines to a callback until the server
 * ends it, the stop flag is set or something fails. Received bytes go from the write callback
 * through StreamLineSplitter to on_line, all on the calling thread. The callbacks cannot throw
 * through libcurl, so they note the outcome in a shared StreamRead and end the transfer; the
 * reader turns those notes into a return value or an exception afterwards. CrashStreamParser is a
 * separate step that picks the crash payloads out of such lines.
 */
#include "event_stream.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "console_log.h"
#include "http_client.h"
#include "plain_text.h"

namespace quorvane {

std::optional<std::string> CrashStreamParser::feed(const std::string& raw) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();

  static const std::string kEvent = "event: ";
  static const std::string kData = "data: ";
  // The space after the colon is part of the prefix. Lines with neither prefix, blank ones
  // included, leave event_ as it was.
  if (line.compare(0, kEvent.size(), kEvent) == 0) {
    event_ = trim(line.substr(kEvent.size()));
    return std::nullopt;
  }
  if (line.compare(0, kData.size(), kData) == 0) {
    const bool crash = event_ == "crash";
    // Cleared by any data line, whatever its event: a second data line needs a new event line
    // before it to be returned.
    event_.clear();
    if (crash) return line.substr(kData.size());
  }
  return std::nullopt;
}

std::vector<std::string> StreamLineSplitter::feed(std::string_view bytes) {
  // Covers one call only, so the caller must read dropped() before feeding again.
  dropped_.clear();
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t nl = bytes.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    const size_t piece = end - pos;
    if (dropping_) {
      dropping_size_ += piece;
    } else if (piece > max_line_ - pending_.size()) {
      // pending_ never exceeds max_line_, so the subtraction above cannot wrap. With a limit of 4
      // and "ab" pending, the piece "cde" is 3 > 2: the line is dropped with a size of 5. A line
      // of exactly 4 bytes is kept.
      dropping_ = true;
      dropping_size_ = pending_.size() + piece;
      // The swap gives the buffer's memory back, which clear() need not do.
      std::string().swap(pending_);
    } else {
      pending_.append(bytes.substr(pos, piece));
    }
    // No line feed yet: pending_ or the dropping state carries over to the next call.
    if (nl == std::string_view::npos) break;
    if (dropping_) {
      dropped_.push_back(dropping_size_);
      dropping_ = false;
      dropping_size_ = 0;
    } else {
      lines.push_back(std::move(pending_));
      // A moved-from string has an unspecified value, so it is emptied before the next line starts
      // in it.
      pending_.clear();
    }
    pos = nl + 1;
  }
  return lines;
}

std::optional<std::string> StreamLineSplitter::finish() {
  dropped_.clear();
  // The stream ended inside an overlong line: its size is still reported, but no part of it is
  // returned.
  if (dropping_) {
    dropped_.push_back(dropping_size_);
    dropping_ = false;
    dropping_size_ = 0;
    return std::nullopt;
  }
  if (pending_.empty()) return std::nullopt;
  std::string last = std::move(pending_);
  pending_.clear();
  return last;
}

std::string dropped_line_text(size_t bytes) {
  return "[sse] linha de " + std::to_string(bytes) + " bytes descartada (acima de " +
         std::to_string(MAX_STREAM_LINE / 1024) + " KB) → stream segue";
}

namespace {

using Clock = std::chrono::steady_clock;

// How often the reader looks at the stop flag and the silence bound while nothing arrives.
constexpr int POLL_MS = 100;

// Everything the libcurl callbacks of one stream share with the reader.
struct StreamRead {
  const StopFlag* stop = nullptr;
  const std::function<void(const std::string&, bool)>* on_line = nullptr;
  CURL* curl = nullptr;

  StreamLineSplitter lines;
  bool status_checked = false;
  long bad_status = 0;
  bool stopped = false;
  // What on_line threw, kept to be rethrown once libcurl has returned.
  std::exception_ptr line_failure;
  // Starts at construction, so time spent connecting counts as silence.
  Clock::time_point last_byte = Clock::now();
};

bool success_status(long status) { return status >= 200 && status <= 299; }

size_t on_stream_header(char*, size_t size, size_t n, void* user) {
  // Header bytes also count as a sign of life. Returning less than the full size would make
  // libcurl fail the transfer.
  static_cast<StreamRead*>(user)->last_byte = Clock::now();
  return size * n;
}

size_t on_stream_data(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamRead*>(user);
  const size_t len = size * n;
  s->last_byte = Clock::now();
  // The status is known by the first body bytes. Checking it here keeps an error page from being
  // read as stream lines.
  if (!s->status_checked) {
    s->status_checked = true;
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!success_status(status)) {
      s->bad_status = status;
      // Taking fewer bytes than offered makes libcurl end the transfer with a write error;
      // bad_status holds the real cause.
      return 0;
    }
  }
  const std::vector<std::string> lines = s->lines.feed(std::string_view(data, len));
  // Read straight after feed(), which resets the list. These notices come out before the lines
  // completed by the same bytes are handed over.
  for (const size_t dropped : s->lines.dropped()) console_print(dropped_line_text(dropped));
  for (size_t i = 0; i < lines.size(); ++i) {
    // Checked for each line, because one chunk may hold many and on_line may take long. The lines
    // left over are not delivered.
    if (s->stop->is_set()) {
      s->stopped = true;
      return 0;
    }
    try {
      (*s->on_line)(lines[i], i + 1 < lines.size());
    } catch (...) {
      s->line_failure = std::current_exception();
      return 0;
    }
  }
  return len;
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  // An empty search text would match at every position and the loop would not end. Searching on
  // after the replacement likewise keeps "***" from being matched again.
  if (what.empty()) return;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

// The stream address carries the key in its query: keep the address, the query and every
// query value out of any text that leaves this reader.
std::string redact(std::string text, const std::string& url) {
  // Longest text first: replacing a single value earlier would alter the address, and the whole of
  // it would no longer match.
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
    // For "?api_key=K1&x=2" this replaces K1 and then 2, wherever they stand in the text.
    if (eq != std::string::npos) replace_all(text, pair.substr(eq + 1), "***");
    pos = amp + 1;
  }
  return text;
}

std::string seconds_text(double s) {
  char buf[32];
  // %g drops trailing zeros: 60.0 reads "60" and 0.5 reads "0.5".
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The easy handle stays attached to the multi handle for the life of this object.
class MultiTransfer {
 public:
  explicit MultiTransfer(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
    if (multi_) curl_multi_add_handle(multi_, easy_);
  }
  // Detaches the easy handle before freeing the multi handle. In the reader this object is
  // declared after the easy handle, the headers and the callback state, so it is destroyed first,
  // while they still exist.
  ~MultiTransfer() {
    if (multi_) {
      curl_multi_remove_handle(multi_, easy_);
      curl_multi_cleanup(multi_);
    }
  }
  MultiTransfer(const MultiTransfer&) = delete;
  MultiTransfer& operator=(const MultiTransfer&) = delete;
  CURLM* get() const { return multi_; }

 private:
  CURL* easy_;
  CURLM* multi_;
};

}  // namespace

StreamEnd read_event_stream(const std::string& url, const StopFlag& stop,
                            const std::function<void(const std::string&)>& on_line, double idle_timeout) {
  // Drops the `more` flag and passes no on_idle, so this form makes no idle calls.
  return read_event_stream(
      url, stop,
      std::function<void(const std::string&, bool)>([&](const std::string& l, bool) { on_line(l); }),
      idle_timeout);
}

StreamEnd read_event_stream(const std::string& url, const StopFlag& stop,
                            const std::function<void(const std::string&, bool more)>& on_line,
                            double idle_timeout, const std::function<void()>& on_idle) {
  if (stop.is_set()) return StreamEnd::Stopped;
  detail::curl_global_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw StreamError("could not start the stream request");
  CURL* c = curl.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: text/event-stream"));

  StreamRead s;
  s.stop = &stop;
  s.on_line = &on_line;
  s.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle_timeout * 1000));
  // No limit on the whole transfer: a healthy stream may stay open indefinitely, and only silence
  // ends it, in the loop below.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_stream_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);

  // Driven step by step rather than with curl_easy_perform, which may sit in its own wait
  // for a second at a time: the stop flag is looked at every POLL_MS while idle.
  MultiTransfer transfer(c);
  CURLM* m = transfer.get();
  if (!m) throw StreamError("could not start the stream request");
  bool idle_expired = false;
  int running = 1;
  Clock::time_point idle_called = Clock::now();
  for (;;) {
    // The header and data callbacks, and through them on_line, run inside this call.
    if (curl_multi_perform(m, &running) != CURLM_OK) throw StreamError("stream transfer failed");
    if (running == 0) break;
    if (curl_multi_poll(m, nullptr, 0, POLL_MS, nullptr) != CURLM_OK)
      throw StreamError("stream transfer failed");
    if (stop.is_set()) {
      s.stopped = true;
      break;
    }
    if (on_idle && s.line_failure == nullptr) {
      const auto now = Clock::now();
      // Both conditions are needed: the first spaces the calls out, the second holds them back
      // while data is still coming in.
      if (now - idle_called >= std::chrono::milliseconds(IDLE_CALL_INTERVAL_MS) &&
          now - s.last_byte >= std::chrono::milliseconds(IDLE_CALL_INTERVAL_MS)) {
        on_idle();
        // The time spent there is not the server's silence.
        s.last_byte += Clock::now() - now;
        idle_called = Clock::now();
      }
    }
    // With a last byte 0.5 s ago and an on_idle that took 2 s, last_byte has moved 2 s forward and
    // the silence is still 0.5 s.
    if (std::chrono::duration<double>(Clock::now() - s.last_byte).count() > idle_timeout) {
      idle_expired = true;
      break;
    }
  }
  // The transfer's own result comes only through these messages. After a break for stop or silence
  // there is none and rc stays CURLE_OK.
  CURLcode rc = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
    if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
  }

  // The recorded causes come before rc: a callback that ended the transfer also leaves a write
  // error there, which would hide the reason.
  if (s.line_failure) std::rethrow_exception(s.line_failure);
  if (s.stopped) return StreamEnd::Stopped;
  if (s.bad_status) throw StreamError(http_status_text(static_cast<int>(s.bad_status)));
  if (idle_expired || rc == CURLE_OPERATION_TIMEDOUT) {
    throw StreamError("stream timed out: no data for " + seconds_text(idle_timeout) + " s");
  }
  if (rc != CURLE_OK) throw StreamError(redact(errbuf[0] ? errbuf : curl_easy_strerror(rc), url));

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A reply without a body never reaches on_stream_data, so its status is checked here.
  if (!success_status(status)) throw StreamError(http_status_text(static_cast<int>(status)));

  // A last line that the server ended without a line feed.
  const std::optional<std::string> last = s.lines.finish();
  for (const size_t dropped : s.lines.dropped()) console_print(dropped_line_text(dropped));
  if (last) {
    if (stop.is_set()) return StreamEnd::Stopped;
    on_line(*last, false);
  }
  return StreamEnd::ServerEnded;
}

}  // namespace quorvane
