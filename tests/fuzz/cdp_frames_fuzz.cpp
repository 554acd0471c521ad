// The bytes the browser's end of a DevTools WebSocket may send: read by a client WebSocket
// with the message cap (smaller here, to reach it), each message then read as while a request
// waits for its reply.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "cdp_connection.h"
#include "fuzz_support.h"

using namespace quorvane;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  beast::test::stream client_end(ioc), browser_end(ioc);
  client_end.connect(browser_end);
  websocket::stream<beast::test::stream&> client(client_end);
  websocket::stream<beast::test::stream&> browser(browser_end);

  // A proper opening handshake first, so the fuzzed bytes are read as frames.
  boost::system::error_code client_ec, browser_ec;
  client.async_handshake("127.0.0.1:9222", "/devtools/page/X",
                         [&](boost::system::error_code e) { client_ec = e; });
  browser.async_accept([&](boost::system::error_code e) { browser_ec = e; });
  ioc.run();
  FUZZ_CHECK(!client_ec && !browser_ec);

  constexpr size_t kCap = 4096;
  client.read_message_max(kCap);
  client_end.append(beast::string_view(reinterpret_cast<const char*>(data), size));
  browser_end.close();  // the browser is gone after these bytes

  for (int messages = 0; messages < 10000; ++messages) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    client.async_read(buffer, [&](boost::system::error_code e, size_t) { ec = e; });
    ioc.restart();
    ioc.run();
    if (ec) break;
    FUZZ_CHECK(buffer.size() <= kCap);
    try {
      read_cdp_message(beast::buffers_to_string(buffer.data()), 7, "Runtime.evaluate");
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
