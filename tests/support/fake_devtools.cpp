/*
 * Runs two loopback servers on threads of their own: an HTTP server on CDP_PORT that lists one
 * target, and a WebSocket acceptor on a port the system picks, whose number that listing gives to
 * the client. A client therefore reads the list first and then connects to the address in it. The
 * WebSocket thread stores each request with its connection number before it asks the policy for a
 * reply. The test's thread reads that record through accessors that take the same mutex and return
 * copies.
 */
#include "fake_devtools.h"

#include <httplib.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

#include "settings.h"

namespace quorvane::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;

struct FakeDevTools::Impl {
  Policy policy;
  net::io_context ioc;
  // Port 0 lets the system choose a free port. The acceptor listens from its construction on, so a
  // client that connects before serve() reaches accept waits in the queue.
  net::ip::tcp::acceptor acceptor{ioc, {net::ip::make_address("127.0.0.1"), 0}};
  unsigned short ws_port = 0;
  httplib::Server http;
  std::thread http_thread, ws_thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  Json received = Json::array();
  int connections = 0;

  void serve() {
    while (!stopping) {
      net::ip::tcp::socket sock(ioc);
      boost::system::error_code ec;
      acceptor.accept(sock, ec);
      if (ec || stopping) return;
      int n;
      {
        std::lock_guard<std::mutex> lk(mu);
        n = ++connections;
      }
      ws::stream<net::ip::tcp::socket> peer(std::move(sock));
      peer.accept(ec);
      // Handles one request per turn. A failed read or write leaves its error in ec and ends the
      // loop, and serve() then accepts the next client, whose number is n + 1.
      while (!ec) {
        beast::flat_buffer buf;
        peer.read(buf, ec);
        if (ec) break;
        Json req = Json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
        {
          std::lock_guard<std::mutex> lk(mu);
          // Stored before the policy runs, so a request answered with a reset or a close still
          // shows in received().
          received.push_back(Json{{"connection", n}, {"request", req}});
        }
        FakeReply what = policy(n, req);
        if (what.kind == FakeReply::Kind::Reset) {
          auto& raw = peer.next_layer();
          // Linger switched on with a time of zero makes close() send a TCP reset instead of the
          // usual orderly end.
          raw.set_option(net::socket_base::linger(true, 0), ec);
          raw.close(ec);
          break;
        }
        if (what.kind == FakeReply::Kind::Close) {
          // Closes the TCP socket beneath the WebSocket layer, so no close frame goes out.
          peer.next_layer().close(ec);
          break;
        }
        peer.text(true);
        // An event and a reply to some other request come first; the client must skip both.
        peer.write(net::buffer(std::string(R"({"method": "Runtime.consoleAPICalled", "params": {}})")), ec);
        peer.write(net::buffer(std::string(R"({"id": 999999, "result": {}})")), ec);
        std::string body;
        if (what.kind == FakeReply::Kind::NotJson)
          body = "this is not json";
        else if (what.kind == FakeReply::Kind::Error)
          body = to_json_text(Json{{"id", req["id"]}, {"error", what.body}});
        else
          body = to_json_text(Json{{"id", req["id"]}, {"result", what.body}});
        peer.write(net::buffer(body), ec);
      }
    }
  }
};

FakeDevTools::FakeDevTools(Policy policy) : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  im.policy = std::move(policy);
  im.ws_port = im.acceptor.local_endpoint().port();
  im.http.Get("/json/version", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"Browser": "Fake/1.0"})", "application/json");
  });
  im.http.Get("/json", [&im](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array({Json{
        {"type", "iframe"},
        {"url", "http://aviator-next.spribegaming.test/game/"},
        {"title", "fake game"},
        {"webSocketDebuggerUrl", "ws://127.0.0.1:" + std::to_string(im.ws_port) + "/devtools/page/F1"}}});
    res.set_content(list.dump(), "application/json");
  });
  // Earlier browsers leave connections to 9222 in TIME_WAIT; rebinding needs SO_REUSEADDR.
  im.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Binding before either thread starts lets a busy port end in a plain exception; a throw with a
  // thread already running would destroy a joinable std::thread and terminate the process.
  if (!im.http.bind_to_port("127.0.0.1", CDP_PORT)) throw std::runtime_error("port 9222 busy");
  im.http_thread = std::thread([&im] { im.http.listen_after_bind(); });
  im.ws_thread = std::thread([&im] { im.serve(); });
}

FakeDevTools::~FakeDevTools() {
  Impl& im = *impl_;
  im.http.stop();
  im.http_thread.join();
  // Must be set before the connection below: serve() tests it as soon as accept returns, and would
  // otherwise take that connection for a client and wait for its handshake.
  im.stopping = true;
  // Wakes the accept loop with one last connection.
  boost::system::error_code ec;
  net::ip::tcp::socket s(im.ioc);
  s.connect({net::ip::make_address("127.0.0.1"), im.ws_port}, ec);
  im.ws_thread.join();
}

Json FakeDevTools::received() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->received;
}

std::vector<std::string> FakeDevTools::methods_on(int connection) const {
  std::vector<std::string> out;
  for (const auto& r : received())
    if (r["connection"] == connection) out.push_back(r["request"].value("method", ""));
  return out;
}

int FakeDevTools::connections() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->connections;
}

}  // namespace quorvane::test
