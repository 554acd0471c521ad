/*
 * Serves the browser fixture directory over HTTP from a background thread, on a loopback port
 * chosen at construction. The constructor sets up the routes and headers, binds, starts the thread
 * and then waits for the accept loop; the destructor stops the loop and joins the thread.
 */
#include "fixture_site.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "test_paths.h"

namespace quorvane::test {

struct FixtureSite::Impl {
  httplib::Server server;
  std::thread thread;
};

FixtureSite::FixtureSite() : impl_(std::make_unique<Impl>()) {
  if (!impl_->server.set_mount_point("/", std::string(QUORVANE_FIXTURES_DIR) + "/browser"))
    throw std::runtime_error("fixture directory missing");
  impl_->server.set_file_extension_and_mimetype_mapping("html", "text/html; charset=utf-8");
  // Pages named *-no-scripts.html come with a policy that forbids scripts in them.
  impl_->server.set_file_request_handler([](const httplib::Request& req, httplib::Response& res) {
    // The sandbox directive blocks scripts unless it lists allow-scripts; allow-same-origin lets
    // the page keep its real origin instead of an opaque one.
    if (req.path.find("-no-scripts.html") != std::string::npos)
      res.set_header("Content-Security-Policy", "sandbox allow-same-origin");
  });
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the fixture site");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Waits at most 200 x 10 ms = 2 s for the accept loop to run.
  for (int i = 0; i < 200 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

FixtureSite::~FixtureSite() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FixtureSite::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string FixtureSite::provider_url(const std::string& path) const {
  return "http://aviator-next.spribegaming.test:" + std::to_string(port_) + "/" + path;
}

FixtureSite& shared_fixture_site() {
  static FixtureSite s;
  return s;
}

}  // namespace quorvane::test
