// Serves tests/fixtures/browser on 127.0.0.1 for browser tests that do not need the
// simulator. The same port answers for *.test names (headless Chromium maps them to
// 127.0.0.1), so a page can embed a frame from another site.
#pragma once

#include <memory>
#include <string>

namespace quorvane::test {

class FixtureSite {
 public:
  FixtureSite();
  ~FixtureSite();
  FixtureSite(const FixtureSite&) = delete;
  FixtureSite& operator=(const FixtureSite&) = delete;

  int port() const { return port_; }
  // http://127.0.0.1:PORT/<path>
  std::string url(const std::string& path) const;
  // http://aviator-next.spribegaming.test:PORT/<path>, the game provider's site.
  std::string provider_url(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// The one site a test process serves, started on first use.
FixtureSite& shared_fixture_site();

}  // namespace quorvane::test
