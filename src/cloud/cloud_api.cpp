#include "cloud_api.h"

namespace quorvane {

Json CloudApi::get_operator_state() const {
  return http_json("GET", base_url_ + "/api/v1/operator/state", api_key_);
}

Json CloudApi::disable_operator() const {
  Json body = Json::object();
  body["enabled"] = false;
  return http_json("POST", base_url_ + "/api/v1/operator/state", api_key_, body);
}

Json CloudApi::get_me() const { return http_json("GET", base_url_ + "/api/v1/me", api_key_); }

Json CloudApi::get_strategies() const { return http_json("GET", base_url_ + "/api/v1/strategies", api_key_); }

Json CloudApi::post_heartbeat(const Json& record) const {
  return http_json("POST", base_url_ + "/api/v1/operator/heartbeat", api_key_, record);
}

Json CloudApi::get_zgap_state() const { return http_json("GET", base_url_ + "/api/v1/zgap/state", api_key_); }

namespace {

// Percent-encodes everything but the unreserved characters, so that no key can add
// parameters or a fragment to the stream address. Keys of letters, digits and underscores
// pass unchanged.
std::string query_escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string CloudApi::stream_url() const {
  return base_url_ + "/api/v1/stream?api_key=" + query_escape(api_key_);
}

}  // namespace quorvane
