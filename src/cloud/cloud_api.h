// The cloud's endpoints, each one http_json call (the stream excepted).
#pragma once

#include <string>

#include "http_client.h"

namespace quorvane {

class CloudApi {
 public:
  CloudApi(std::string base_url, std::string api_key)
      : base_url_(std::move(base_url)), api_key_(std::move(api_key)) {}

  Json get_operator_state() const;                // GET  /api/v1/operator/state
  Json disable_operator() const;                  // POST /api/v1/operator/state {"enabled": false}
  Json get_me() const;                            // GET  /api/v1/me
  Json get_strategies() const;                    // GET  /api/v1/strategies
  Json post_heartbeat(const Json& record) const;  // POST /api/v1/operator/heartbeat
  Json get_zgap_state() const;                    // GET  /api/v1/zgap/state
  // base + "/api/v1/stream?api_key=" + key. Never print it.
  std::string stream_url() const;

  const std::string& base_url() const { return base_url_; }
  const std::string& api_key() const { return api_key_; }

 private:
  std::string base_url_;
  std::string api_key_;
};

}  // namespace quorvane
