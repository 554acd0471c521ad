/*
 * Carries DevTools requests over one WebSocket in a blocking style: each network step after name
 * resolution starts an asynchronous operation, so that the stream's deadline can end it, and then
 * runs a private io_context until it completes. A connection is resolved, connected and upgraded
 * in open; request then writes one frame and reads messages until read_cdp_message recognises the
 * reply by its id. Socket failures pass through raise_for, which sorts them into the exception
 * types that DevtoolsSession::call uses to decide whether to reconnect. After a time-out or an
 * oversized message the socket is closed, and a new connection must be opened.
 */
#include "cdp_connection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>

#include "json_input.h"

namespace quorvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct WsUrl {
  std::string host;
  std::string port;
  std::string target;
};

WsUrl parse_ws_url(const std::string& url) {
  const std::string scheme = "ws://";
  if (url.compare(0, scheme.size(), scheme) != 0) throw std::runtime_error("not a ws:// address: " + url);
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
  WsUrl out;
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos) {
    out.host = authority;
    out.port = "80";
  } else {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
  }
  if (out.host.empty()) throw std::runtime_error("no host in " + url);
  return out;
}

bool is_os_error(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() ||
         ec.category() == boost::system::generic_category();
}

// Turns a failed socket operation into the error class the reconnect policy looks at.
// `doing` says what was going on, for the text.
[[noreturn]] void raise_for(const boost::system::error_code& ec, const std::string& doing) {
  if (ec == beast::error::timeout) throw CdpConnectionLost(doing + " timed out; connection closed");
  if (ec == websocket::error::message_too_big)
    throw CdpConnectionLost(doing + ": DevTools message over " + std::to_string(MAX_CDP_MESSAGE / (1024 * 1024)) +
                     " MB; connection closed");
  if (ec == websocket::error::closed) throw CdpConnectionLost(doing + ": connection closed by the browser");
  // End of stream belongs to one of Asio's own categories, so is_os_error would not claim it.
  // Without this test it would end as a plain CdpWsError, which DevtoolsSession::call lets through
  // without reconnecting.
  if (ec == asio::error::eof) throw CdpConnectionLost(doing + ": connection closed by the browser (end of stream)");
  if (is_os_error(ec)) {
    // The category is carried over with the number, because the std::errc comparisons in kind()
    // need both to map a platform code to a portable condition.
    std::error_code sec(ec.value(), ec.category() == boost::system::generic_category()
                                        ? std::generic_category()
                                        : std::system_category());
    throw CdpSystemError(sec, doing + ": " + ec.message());
  }
  // What is left, such as a protocol violation or a refused upgrade, is not reported as a lost
  // connection and so sets off no retry in DevtoolsSession::call.
  throw CdpWsError(doing + ": " + ec.message());
}

}  // namespace

// Comparing with std::errc goes through the code's portable condition, so these tests do not
// depend on the platform's error numbers. A code that matches none of them is reported as OSError.
std::string CdpSystemError::kind() const {
  if (ec_ == std::errc::broken_pipe) return "BrokenPipeError";
  if (ec_ == std::errc::connection_reset) return "ConnectionResetError";
  if (ec_ == std::errc::connection_refused) return "ConnectionRefusedError";
  if (ec_ == std::errc::connection_aborted) return "ConnectionAbortedError";
  if (ec_ == std::errc::operation_canceled) return "OperationAbortedError";
  if (ec_ == std::errc::timed_out) return "TimeoutError";
  return "OSError";
}

Json cdp_request_frame(long long id, const std::string& method, const Json& params,
                       const std::optional<std::string>& session_id) {
  Json frame = Json::object();
  frame["id"] = id;
  frame["method"] = method;
  // Null stands for "no parameters" and is sent as an empty object.
  frame["params"] = params.is_null() ? Json::object() : params;
  if (session_id) frame["sessionId"] = *session_id;
  return frame;
}

struct CdpConnection::Impl {
  asio::io_context ioc;
  // Declared after ioc because the stream is built on it and has to be destroyed before it.
  websocket::stream<beast::tcp_stream> ws{ioc};
  bool target_crashed = false;

  // Runs the operations started on `ioc` until they have all completed.
  void run() {
    // An io_context that has run out of work counts as stopped. Without the restart the next run
    // would return at once, with its handler not called and ec still holding the previous result.
    ioc.restart();
    ioc.run();
  }
};

CdpConnection::CdpConnection() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, as destroying the unique_ptr member requires.
CdpConnection::~CdpConnection() { close(); }

std::unique_ptr<CdpConnection> CdpConnection::open(const std::string& ws_url, const std::string& origin,
                                                   double timeout_s) {
  WsUrl url = parse_ws_url(ws_url);
  std::unique_ptr<CdpConnection> conn(new CdpConnection());
  Impl& im = *conn->impl_;
  // Connecting and the handshake share this one point in time. With timeout_s at 5, if resolving
  // and connecting take 2 s together, the handshake has 3 s left.
  auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));

  boost::system::error_code ec;
  tcp::resolver resolver(im.ioc);
  auto endpoints = resolver.resolve(url.host, url.port, ec);
  if (ec) raise_for(ec, "resolving " + url.host);

  auto& tcp_layer = beast::get_lowest_layer(im.ws);
  tcp_layer.expires_at(deadline);
  // The handler writes to a local through a reference; this holds because run returns after the
  // handler has been called.
  tcp_layer.async_connect(endpoints, [&](boost::system::error_code e, const tcp::endpoint&) { ec = e; });
  im.run();
  if (ec) raise_for(ec, "connecting to " + url.host + ":" + url.port);
  // Without it a script of a few kilobytes leaves in pieces that wait for the peer's delayed
  // acknowledgements: tens of milliseconds on every evaluation.
  tcp_layer.socket().set_option(tcp::no_delay(true), ec);

  // The decorator is applied when the upgrade request is built, so it must be set before
  // async_handshake. The origin is captured by value because the stream keeps the decorator.
  im.ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    req.set(beast::http::field::origin, origin);
    req.set(beast::http::field::user_agent, "quorvane-operator");
  }));
  tcp_layer.expires_at(deadline);
  im.ws.async_handshake(url.host + ":" + url.port, url.target, [&](boost::system::error_code e) { ec = e; });
  im.run();
  if (ec) raise_for(ec, "WebSocket handshake");
  // The opening deadline must not carry over to the idle connection; each request sets its own.
  tcp_layer.expires_never();
  im.ws.read_message_max(MAX_CDP_MESSAGE);
  return conn;
}

Json CdpConnection::request(long long id, const std::string& method, const Json& params,
                            const std::optional<std::string>& session_id, double timeout_s) {
  Impl& im = *impl_;
  // A time-out or an oversized message leaves the object in place with its socket closed. The next
  // request stops here with CdpConnectionLost, which the session answers by attaching again.
  if (!beast::get_lowest_layer(im.ws).socket().is_open()) throw CdpConnectionLost("socket is already closed");
  auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  auto& tcp_layer = beast::get_lowest_layer(im.ws);
  // asio::buffer refers to this string without copying it, so the string must live until the write
  // has completed.
  const std::string text = to_json_text(cdp_request_frame(id, method, params, session_id));

  boost::system::error_code ec;
  im.ws.text(true);
  tcp_layer.expires_at(deadline);
  im.ws.async_write(asio::buffer(text), [&](boost::system::error_code e, size_t) { ec = e; });
  im.run();
  if (ec) raise_for(ec, "sending " + method);

  // One deadline for the whole wait: events keep arriving from a target that will never
  // answer (a crashed renderer), so a bound per message would not end the wait.
  for (;;) {
    // async_read appends to its buffer, so every message gets a fresh one; otherwise an earlier
    // event would stand in front of the next message and spoil its JSON.
    beast::flat_buffer buffer;
    tcp_layer.expires_at(deadline);
    im.ws.async_read(buffer, [&](boost::system::error_code e, size_t) { ec = e; });
    im.run();
    // Handled apart from raise_for so that the text can name the method and the seconds waited. A
    // time-out while sending takes the raise_for path above instead.
    if (ec == beast::error::timeout) {
      close();
      throw CdpConnectionLost("no reply to " + method + " within " + plain_double(timeout_s) +
                              " s; connection closed");
    }
    // Closed before raise_for throws: the rest of the oversized message is still unread, so the
    // stream cannot go on to the next one.
    if (ec == websocket::error::message_too_big) close();
    if (ec) raise_for(ec, "waiting for the reply to " + method);
    CdpMessage msg = read_cdp_message(beast::buffers_to_string(buffer.data()), id, method);
    // The flag is set once and stays set for the life of this connection, even when the awaited
    // reply still arrives. GameFrame::game_frame_fate reads it later.
    if (msg.target_crashed) im.target_crashed = true;
    if (msg.reply) {
      tcp_layer.expires_never();
      return std::move(*msg.reply);
    }
  }
}

// Sorts one message while id is awaited. With id 7, a message with the integer id 7 is the reply,
// even when it carries an error member; one with id 6, or with the string "7", leaves reply empty
// and the caller reads on. JSON that is not an object is passed over in the same way, while text
// that does not parse throws.
CdpMessage read_cdp_message(std::string_view text, long long id, const std::string& method) {
  Json msg;
  try {
    msg = parse_json_input(text);
  } catch (const Json::exception&) {
    throw std::runtime_error("DevTools message is not JSON (" + std::to_string(text.size()) +
                             " bytes) while waiting for the reply to " + method);
  }
  CdpMessage out;
  if (!msg.is_object()) return out;
  auto it = msg.find("id");
  if (it != msg.end() && it->is_number_integer() && it->get<long long>() == id) {
    out.reply = std::move(msg);
    return out;
  }
  auto m = msg.find("method");
  out.target_crashed = m != msg.end() && m->is_string() && m->get<std::string>() == "Inspector.targetCrashed";
  return out;
}

bool CdpConnection::target_crashed() const { return impl_->target_crashed; }

// Shuts down the TCP socket without the WebSocket closing handshake, so it does not wait for an
// answer from the browser. A second call finds the socket closed and does no harm, which the
// destructor relies on after an explicit close.
void CdpConnection::close() noexcept {
  if (!impl_) return;
  try {
    auto& sock = beast::get_lowest_layer(impl_->ws).socket();
    if (sock.is_open()) {
      boost::system::error_code ignored;
      sock.shutdown(tcp::socket::shutdown_both, ignored);
      sock.close(ignored);
    }
    beast::get_lowest_layer(impl_->ws).expires_never();
  } catch (...) {
  }
}

}  // namespace quorvane
