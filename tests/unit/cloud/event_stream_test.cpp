/*
 * Follows a crash event from raw stream bytes to a number: a splitter cuts chunks into lines, a
 * parser picks the payload that belongs to a crash event, and a reader turns it into a value or a
 * reason for refusing it. Tables of plain strings cover these three steps. read_event_stream is
 * then run against a local server whose handler takes chunks from a queue shared with the test
 * under a mutex. Because the read blocks the test's thread, chunks are queued, and the end
 * announced, before it is called. The closing tests do without that server and look at connections
 * that fail or stay silent.
 */
#include "event_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crash_event.h"
#include "local_http_server.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

using Lines = std::vector<std::string>;

// The parser keeps the last event name between lines and gives out a payload as soon as a data
// line follows it, without waiting for a blank line. That data line uses the name up: after
// "event: crash", the values 2 and 3 on two data lines yield only 2.
TEST(CrashStreamParser, LineRules) {
  struct Case {
    const char* name;
    Lines lines;
    Lines payloads;
  };
  // The space after the colon is part of the match, so "data:{...}" is passed over and leaves the
  // event waiting for the next data line. The event name is trimmed, whereas a payload loses only
  // its closing carriage return and keeps other spaces.
  const Case cases[] = {
      {"event then data", {"event: crash", R"(data: {"value": 2.35})"}, {R"({"value": 2.35})"}},
      {"no space after the colon", {"event:crash", R"(data: {"value": 2.35})"}, {}},
      {"data without space",
       {"event: crash", R"(data:{"value": 2.35})", R"(data: {"value": 3})"},
       {R"({"value": 3})"}},
      {"empty object", {"event: crash", "data: {}"}, {"{}"}},
      {"blank line between", {"event: crash", "", R"(data: {"value": 1.5})"}, {R"({"value": 1.5})"}},
      {"comment, id and retry between",
       {"event: crash", ": keep-alive", "id: 7", "retry: 100", R"(data: {"value": 1.5})"},
       {R"({"value": 1.5})"}},
      {"two data lines",
       {"event: crash", R"(data: {"value": 2})", R"(data: {"value": 3})"},
       {R"({"value": 2})"}},
      {"data without event", {R"(data: {"value": 2})"}, {}},
      {"other event", {"event: ping", R"(data: {"value": 2})"}, {}},
      {"other event's data clears", {"event: crash", "event: ping", R"(data: {"value": 2})", "data: x"}, {}},
      {"name trimmed", {"event:   crash  \t", "data: 1"}, {"1"}},
      {"CRLF", {"event: crash\r", "\r", "data: {\"value\": 4.1}\r"}, {"{\"value\": 4.1}"}},
      {"later event wins", {"event: crash", "event: other", "event: crash", "data: a"}, {"a"}},
      {"event name is case-sensitive", {"event: Crash", "data: a"}, {}},
      {"empty payload", {"event: crash", "data: "}, {""}},
      {"payload kept whole", {"event: crash", "data:  {\"value\": 2} "}, {" {\"value\": 2} "}},
      {"repeated events", {"event: crash", "data: 1", "", "event: crash", "data: 2", ""}, {"1", "2"}},
      {"event without name", {"event: ", "data: 1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pending event name lives in the parser, so a shared one would carry a name from one case
    // into the next.
    CrashStreamParser p;
    Lines got;
    for (const auto& l : c.lines) {
      // The test is for a payload being present, not for its text, because "data: " gives a valid
      // empty payload.
      if (auto payload = p.feed(l)) got.push_back(*payload);
    }
    EXPECT_EQ(got, c.payloads);
  }
}

// The bound is 8 bytes here and counts everything before the line feed, a carriage return
// included. "1234567\r" is 8 bytes and kept, while "12345678\r" is 9 and dropped whole rather than
// cut.
TEST(StreamLineSplitter, LinesOverTheBoundAreDroppedWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Lines lines;
    // Holds the full length of each dropped line, so counting goes on after the bound is passed: 4
    // + 4 + 4 + 3 bytes over four chunks give 15.
    std::vector<size_t> dropped;  // over all feeds and the finish
    // The text left after the last line feed. It is absent when the stream ended with a line feed
    // or when that text was itself too long.
    std::optional<std::string> last;
  };
  const Case cases[] = {
      {"lines across chunks", {"ab", "c\nd", "e\n\nf"}, {"abc", "de", ""}, {}, "f"},
      {"exactly the bound", {"12345678\n"}, {"12345678"}, {}, std::nullopt},
      {"one over, in one chunk", {"123456789\nok\n"}, {"ok"}, {9}, std::nullopt},
      {"over across chunks", {"1234", "5678", "9abc", "def\nok\n"}, {"ok"}, {15}, std::nullopt},
      {"the bound reached by a later chunk", {"12345678", "9\nok"}, {}, {9}, "ok"},
      {"dropped last line without a break", {"ok\n123456789"}, {"ok"}, {9}, std::nullopt},
      {"two long lines in a row", {"123456789\n123456789\n"}, {}, {9, 9}, std::nullopt},
      {"carriage return counts", {"1234567\r\n12345678\r\n"}, {"1234567\r"}, {9}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamLineSplitter split(8);
    Lines got;
    std::vector<size_t> dropped;
    for (const auto& chunk : c.chunks) {
      for (auto& l : split.feed(chunk)) got.push_back(l);
      // The sizes must be collected after each call. A single long line is expected as {9}, which
      // holds only because finish() does not repeat what the last feed reported.
      dropped.insert(dropped.end(), split.dropped().begin(), split.dropped().end());
    }
    // Only finish() can tell that an unfinished line is complete, so it comes after the last
    // chunk.
    const auto last = split.finish();
    dropped.insert(dropped.end(), split.dropped().begin(), split.dropped().end());
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(last, c.last);
  }
}

// A usable event has a value and an empty reason; a refused one has no value and a reason that
// names the first check it failed.
TEST(CrashEvent, OnlyAFiniteValueOfAtLeastOneIsUsable) {
  struct Case {
    std::string data;
    std::optional<double> value;
    std::string reason;
  };
  // The limit is inclusive: 1.00 passes and 0.99 does not. Size is checked before range, so -1e999
  // is called too large and not below 1.00. NaN is no JSON literal and fails in parsing, as do two
  // objects in a row and 70 nested arrays, although their brackets balance.
  const Case cases[] = {
      {R"({"value": 2.35})", 2.35, ""},
      {R"({"value": 3})", 3.0, ""},
      {R"({"value": 1.00})", 1.0, ""},
      {"{\"value\": 1.5}\r", 1.5, ""},
      {R"({"round": 7, "value": 12.5})", 12.5, ""},
      {R"({"value": 0.99})", std::nullopt, "value abaixo de 1.00"},
      {R"({"value": -5})", std::nullopt, "value abaixo de 1.00"},
      {R"({"value": 0})", std::nullopt, "value abaixo de 1.00"},
      {R"({"value": 1e999})", std::nullopt, "número grande demais"},
      {R"({"value": -1e999})", std::nullopt, "número grande demais"},
      {R"({"value": "2.0"})", std::nullopt, "value não é um número (string)"},
      {R"({"value": null})", std::nullopt, "value não é um número (null)"},
      {R"({"value": NaN})", std::nullopt, "não é JSON"},
      {R"({"value": true})", std::nullopt, "value não é um número (boolean)"},
      {R"({"value": {"value": 2}})", std::nullopt, "value não é um número (object)"},
      {R"({})", std::nullopt, "sem value"},
      {R"({"valor": 2})", std::nullopt, "sem value"},
      {"[1.5]", std::nullopt, "não é um objeto"},
      {"2.5", std::nullopt, "não é um objeto"},
      {"{nope", std::nullopt, "não é JSON"},
      {"", std::nullopt, "não é JSON"},
      {R"({"value": 2} {"value": 3})", std::nullopt, "não é JSON"},
      {"{\"value\": " + std::string(70, '[') + "2" + std::string(70, ']') + "}", std::nullopt, "não é JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const CrashEvent e = read_crash_event(c.data);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.reason, c.reason);
  }
}

// The cut counts characters and not bytes, so an accented letter is never split. In the padding
// case 26 characters come before the first x, which leaves room for 14 of them.
TEST(CrashEvent, TheLineShowsTheDataCutAtFortyCharacters) {
  struct Case {
    std::string data;
    std::string line;
  };
  // An escape byte and a byte that is not UTF-8 are both shown as U+FFFD, which keeps "\x1b[2J"
  // from clearing the terminal it is printed on. A closing carriage return is not shown.
  const Case cases[] = {
      {R"({"value": "abc"})", R"(evento de crash inválido ({"value": "abc"}) → ignorado)"},
      {"{\"value\": null}\r", R"(evento de crash inválido ({"value": null}) → ignorado)"},
      {R"({"value": -5, "padding": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})",
       R"(evento de crash inválido ({"value": -5, "padding": "xxxxxxxxxxxxxx) → ignorado)"},
      {"não é çrash: áéíóúãõâêôàçÁÉÍÓÚÃÕÂÊÔÀÇáéíóúãõ",
       "evento de crash inválido (não é çrash: áéíóúãõâêôàçÁÉÍÓÚÃÕÂÊÔÀÇáéí) → ignorado"},
      {"\x1b[2J\xff{", "evento de crash inválido (\xEF\xBF\xBD[2J\xEF\xBF\xBD{) → ignorado"},
      {"", "evento de crash inválido () → ignorado"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_crash_event_line(read_crash_event(c.data)), c.line) << c.data;
}

// A chunked event-stream endpoint whose chunks the test hands out one by one; it blocks
// between chunks until released, so the client sees a silent, open stream.
class EventStreamTest : public ::testing::Test {
 protected:
  // The handler runs on a server thread while the test's thread is inside read_event_stream. It
  // reads status_ without the mutex, so a test sets that before it starts reading.
  void SetUp() override {
    srv_.server.Get("/api/v1/stream", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        accept_ = req.get_header_value("Accept");
        has_api_key_header_ = req.has_header("x-api-key");
        query_key_ = req.get_param_value("api_key");
      }
      if (status_ != 200) {
        res.status = status_;
        res.set_content("falhou", "text/plain");
        return;
      }
      // One call of this provider serves the whole stream: it loops over the chunks itself and
      // returns only when the stream ends or breaks.
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        for (;;) {
          std::string chunk;
          bool end = false;
          {
            std::unique_lock<std::mutex> lk(mu_);
            // The predicate is checked before sleeping, so chunks queued before the client
            // connected are found without a new signal.
            cv_.wait(lk, [this] { return !chunks_.empty() || end_ || closing_; });
            if (closing_) return false;
            // Queued chunks go before end_, so an announced end takes effect only once the queue
            // is empty. Closing goes before both.
            if (!chunks_.empty()) {
              chunk = chunks_.front();
              chunks_.erase(chunks_.begin());
            } else {
              end = true;
            }
          }
          if (end) {
            // done() ends the chunked reply properly, which the client reports as ServerEnded.
            // Returning false would break the reply off instead.
            sink.done();
            return true;
          }
          // Written outside the lock, so a slow client does not hold up send(). A failed write
          // means the client has gone, and the handler leaves.
          if (!sink.write(chunk.data(), chunk.size())) return false;
        }
      });
    });
    srv_.start();
  }
  // Wakes a handler that still waits for chunks before the server is stopped. Tests that never
  // announce an end rely on this, since nothing else would release that thread.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    srv_.stop();
  }

  // May be called before the client connects, as the chunk simply waits in the queue.
  void send(const std::string& chunk) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      chunks_.push_back(chunk);
    }
    cv_.notify_all();
  }
  // Comes after the last send(): once the handler has found the queue empty and ended the reply,
  // later chunks go nowhere.
  void end_after_chunks() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      end_ = true;
    }
    cv_.notify_all();
  }

  // The key travels in the query, which gives the tests something to look for on the server and in
  // error texts.
  std::string stream_url() const { return srv_.url("/api/v1/stream?api_key=qvo_SECRET_key_42"); }

  LocalHttpServer srv_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> chunks_;
  bool end_ = false;
  bool closing_ = false;
  int status_ = 200;
  std::string accept_, query_key_;
  bool has_api_key_header_ = false;
};

// Lines come out the same wherever the chunks are cut: "event: cr" and "ash" join into one.
// Carriage returns and blank lines are passed on as they are, and the text left without a line
// feed is delivered when the server ends.
TEST_F(EventStreamTest, LinesInOrderUntilTheServerEnds) {
  send(": keep-alive\n");
  send("event: crash\r\ndata: {\"value\": 2.35}\r\n\r\nevent: cr");  // a line split across chunks
  send("ash\ndata: {\"value\": 1.5}\n\n");
  send("last line without a break");
  end_after_chunks();

  StopFlag stop;
  Lines got;
  const StreamEnd end =
      read_event_stream(stream_url(), stop, [&](const std::string& l) { got.push_back(l); });
  EXPECT_EQ(end, StreamEnd::ServerEnded);
  EXPECT_EQ(got, (Lines{": keep-alive", "event: crash\r", "data: {\"value\": 2.35}\r", "\r", "event: crash",
                        "data: {\"value\": 1.5}", "", "last line without a break"}));

  // The handler wrote these fields on its own thread, so they are read under the same mutex.
  std::lock_guard<std::mutex> lk(mu_);
  EXPECT_EQ(accept_, "text/event-stream");
  EXPECT_FALSE(has_api_key_header_);
  EXPECT_EQ(query_key_, "qvo_SECRET_key_42");
}

TEST_F(EventStreamTest, ALineOverTheBoundIsDroppedAndTheStreamGoesOn) {
  // A 4 MB data line in 64 KB chunks, then a normal event.
  const std::string huge = "data: {\"value\": \"" + std::string(4 * 1024 * 1024, '9') + "\"}";
  send("event: crash\n");
  // The line has 17 bytes before the digits and 2 after them, 4194323 in all, so it goes out as 64
  // full chunks and one of 19 bytes.
  for (size_t at = 0; at < huge.size(); at += 64 * 1024) send(huge.substr(at, 64 * 1024));
  send("\n\nevent: crash\ndata: {\"value\": 2.5}\n\n");
  end_after_chunks();

  // Must exist before the read, because the notice about the dropped line is printed while the
  // stream is running.
  ConsoleCapture console;
  StopFlag stop;
  Lines got;
  size_t longest = 0;
  const StreamEnd end = read_event_stream(stream_url(), stop, [&](const std::string& l) {
    got.push_back(l);
    longest = std::max(longest, l.size());
  });
  EXPECT_EQ(end, StreamEnd::ServerEnded);
  EXPECT_EQ(got, (Lines{"event: crash", "", "event: crash", "data: {\"value\": 2.5}", ""}));
  EXPECT_LE(longest, MAX_STREAM_LINE);
  EXPECT_EQ(console.lines(), Lines{"[sse] linha de " + std::to_string(huge.size()) +
                                   " bytes descartada (acima de 64 KB) → stream segue"});

  // The first "event: crash" never gets its data line, since that was the dropped one. The second
  // event names itself again and yields the only value. An unusable payload would show up as -1.
  CrashStreamParser parser;
  std::vector<double> values;
  for (const auto& l : got)
    if (auto payload = parser.feed(l)) values.push_back(read_crash_event(*payload).value.value_or(-1));
  EXPECT_EQ(values, std::vector<double>{2.5});
}

// All four lines are sent in one chunk, so the rest may already be at hand when the first callback
// sets the flag. They must still not be delivered.
TEST_F(EventStreamTest, StopFlagIsSeenBeforeEachLine) {
  send("event: crash\ndata: 1\nevent: crash\ndata: 2\n");
  StopFlag stop;
  Lines got;
  const StreamEnd end = read_event_stream(stream_url(), stop, [&](const std::string& l) {
    got.push_back(l);
    stop.set();
  });
  EXPECT_EQ(end, StreamEnd::Stopped);
  EXPECT_EQ(got, Lines{"event: crash"});
}

TEST_F(EventStreamTest, StopFlagEndsASilentStream) {
  send(": hello\n");
  StopFlag stop;
  // Atomic because the callback sets it on the reading thread while the other thread polls it.
  std::atomic<bool> first_line{false};
  std::thread setter([&] {
    while (!first_line) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Gives the reader time to go back to waiting for data, so the flag is set during silence and
    // not between two lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.set();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const StreamEnd end = read_event_stream(
      stream_url(), stop, [&](const std::string&) { first_line = true; }, 30.0);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A std::thread destroyed while joinable ends the process, so it is joined before the results
  // are checked.
  setter.join();
  EXPECT_EQ(end, StreamEnd::Stopped);
  EXPECT_LT(waited, 10.0) << waited;  // well before the 30 s silence bound
}

// A flag set beforehand is an ordinary stop, reported by the return value and not by an exception.
TEST_F(EventStreamTest, StopFlagAlreadySet) {
  StopFlag stop;
  stop.set();
  EXPECT_EQ(read_event_stream(stream_url(), stop, [](const std::string&) {}), StreamEnd::Stopped);
}

// The error carries the status and its standard phrase. The reply's body, "falhou", must not reach
// the line callback.
TEST_F(EventStreamTest, ErrorStatusIsAStreamError) {
  status_ = 500;
  StopFlag stop;
  Lines got;
  try {
    read_event_stream(stream_url(), stop, [&](const std::string& l) { got.push_back(l); });
    ADD_FAILURE() << "no failure raised";
  } catch (const StreamError& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP Error 500: Internal Server Error");
  }
  EXPECT_TRUE(got.empty());
}

// The line that came before the silence is still delivered, and the text repeats the bound given,
// here 0.5 s.
TEST_F(EventStreamTest, SilenceLongerThanTheBoundIsAStreamError) {
  send(": hello\n");
  StopFlag stop;
  Lines got;
  try {
    read_event_stream(
        stream_url(), stop, [&](const std::string& l) { got.push_back(l); }, 0.5);
    ADD_FAILURE() << "no failure raised";
  } catch (const StreamError& e) {
    EXPECT_EQ(std::string(e.what()), "stream timed out: no data for 0.5 s");
  }
  EXPECT_EQ(got, Lines{": hello"});
}

// A listening socket that never accepts: the connection is made, no byte ever comes.
TEST(EventStream, SilentPeerBeforeAnyReplyIsBounded) {
  // The kernel completes connections for a listening socket even if accept is never called, so the
  // client connects and then waits for a reply that never starts.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  // Bound with port 0, the socket was given a free port by the system; reading its address back
  // puts that port into the struct.
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/api/v1/stream?api_key=k";
  StopFlag stop;
  EXPECT_THROW(read_event_stream(
                   url, stop, [](const std::string&) {}, 0.5),
               StreamError);
  ::close(s);
}

// Each address fails at a different step, from parsing the URL to connecting, and each step has
// its own error text that could quote the URL.
TEST(EventStream, ErrorTextsNeverCarryTheKeyOrTheAddress) {
  const std::string key = "qvo_SECRET_key_42";
  const std::string port = std::to_string(free_port());
  const std::string urls[] = {
      "http://127.0.0.1:" + port + "/api/v1/stream?api_key=" + key,  // refused
      "http://no-such-host.invalid/api/v1/stream?api_key=" + key,    // unresolvable
      "http://127.0.0.1:99999/api/v1/stream?api_key=" + key,         // bad port
      "ftp://127.0.0.1:" + port + "/api/v1/stream?api_key=" + key,   // not http
      "http://[::1/api/v1/stream?api_key=" + key,                    // malformed
      "http://" + key + ".invalid/api/v1/stream?api_key=" + key,     // key in the host too
      "/api/v1/stream?api_key=" + key,                               // empty base URL
  };
  for (const auto& url : urls) {
    // The trace stops at the question mark, which keeps the query out of the test's output.
    SCOPED_TRACE(url.substr(0, url.find('?')));
    StopFlag stop;
    try {
      read_event_stream(
          url, stop, [](const std::string&) {}, 5.0);
      ADD_FAILURE() << "no failure raised";
    } catch (const StreamError& e) {
      const std::string text = e.what();
      EXPECT_FALSE(text.empty());
      // Searching for the middle of the key also catches a text that quotes only part of it.
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
      EXPECT_EQ(text.find("api_key"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace quorvane::test
