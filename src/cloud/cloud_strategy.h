// The strategies on the cloud, fetched for a backtest: one by its code, or the one the
// operator state selects with its unit and the state's settings.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "cloud_api.h"
#include "plain_text.h"

namespace quorvane {

// The cloud has no strategy with the code asked for.
class UnknownStrategy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cloud configured in `cfg` ("cloud_url", else the default; "api_key"), or nothing
// when the record has no key.
std::optional<CloudApi> configured_cloud(const Json& cfg);

// The entry of the cloud's "strategies" with this code. Throws UnknownStrategy
// ("estratégia desconhecida: CODE"), or what the request throws.
Json fetch_strategy(const CloudApi& cloud, const std::string& code);

struct CurrentStrategy {
  std::string code;
  Json strategy;                   // its entry of "strategies"
  Json unit = 1.0;                 // the state's "unit_brl" (1 when it has none)
  Json settings = Json::object();  // the operator state, as the gates read it
};

// The strategy the operator state selects. Throws UnknownStrategy when the state names
// none or one the cloud does not list.
CurrentStrategy fetch_current_strategy(const CloudApi& cloud);

}  // namespace quorvane
